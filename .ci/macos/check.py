#!/usr/bin/env python3
"""The macOS build checked on Linux, after .ci/macos-check has configured the project with
.ci/macos/toolchain.cmake:

  compile  every product source (each source below src/ in the compile database, so a new
           source or target is covered without a list kept here) compiled with -fsyntax-only,
           exactly as CMake compiles it for the Apple target, -Werror included;
  link     the objects built, text stubs of libSystem, the C++ runtime and Cocoa written from
           their undefined symbols, and the launcher linked by the project's own Apple branch,
           which signs it through the stand-in codesign;
  verify   the linked launcher and the signing step checked against what a Mac build must be;
  bundle   a Mach-O bundle of the linked launcher with a Mach-O stand-in runtime, checked by the
           host's tavik-check: as assembled, and with a runtime of the other architecture
           planted, which must fail with exit status 2.

Every step prints what it checked and exits non-zero on the first step that fails."""

import argparse
import json
import os
import plistlib
import re
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor


# What the launcher must be on a Mac. Written out here on purpose: the check compares the build
# with these, never with the build files it checks.
EXPORTS = ["_main", "_qormLauncherGetAPI"]
RUN_PATHS = [
    "@loader_path",
    "@loader_path/server",
    "@executable_path/../Frameworks/",
    "@executable_path/../PlugIns/",
]
COCOA = "/System/Library/Frameworks/Cocoa.framework/Versions/A/Cocoa"
CORE_FOUNDATION = "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/CoreFoundation"
# What the launcher calls to show a failed start, and the library each must come from.
NOTICE_IMPORTS = {
    "_CFStringCreateWithBytes": "CoreFoundation",
    "_CFRelease": "CoreFoundation",
    "_CFUserNotificationDisplayAlert": "CoreFoundation",
    "_kCFAllocatorDefault": "CoreFoundation",
    "_CFPropertyListCreateWithData": "CoreFoundation",
    "_CFDictionaryGetValue": "CoreFoundation",
    "_CFStringGetCString": "CoreFoundation",
    "_sysctlbyname": "libSystem",
    "_openlog": "libSystem",
    "_syslog": "libSystem",
    "_closelog": "libSystem",
}
MIN_OS = "11.0"
ARCH = "x86_64"
ENTITLEMENTS_DIR = "src/macosx/native/applauncher"
DEVELOPMENT_ENTITLEMENTS = [
    "com.apple.security.cs.allow-jit",
    "com.apple.security.cs.allow-unsigned-executable-memory",
    "com.apple.security.cs.disable-library-validation",
    "com.apple.security.cs.allow-dyld-environment-variables",
    "com.apple.security.cs.debugger",
    "com.apple.security.get-task-allow",
]
# Distribution keeps only what the virtual machine's code generation needs: no debugger (the
# notary service rejects get-task-allow), no injection of libraries through DYLD_* variables, and
# library validation on. The wider file turns library validation off, for a process that loads
# libraries signed by another team.
DISTRIBUTION_ENTITLEMENTS = DEVELOPMENT_ENTITLEMENTS[:2]
FOREIGN_LIBRARIES_ENTITLEMENTS = DISTRIBUTION_ENTITLEMENTS + [
    "com.apple.security.cs.disable-library-validation",
]

# The predefined macros of a compile for that target.
TARGET_MACROS = {
    "#define __APPLE__ 1",
    "#define __x86_64__ 1",
    "#define __ENVIRONMENT_MAC_OS_X_VERSION_MIN_REQUIRED__ 110000",
}
# Where the system keeps a symbol the objects import: the C++ runtime (libc++, which re-exports
# libc++abi) or libSystem (the C library, the loader, unwinding and the rest).
CXX_RUNTIME = re.compile(r"^(__Z|___cxa_|___gxx_personality|___dynamic_cast)")
# CoreFoundation's functions and constants.
CF_SYMBOL = re.compile(r"^_k?CF")
# Defined by the linker itself.
LINKER_DEFINED = {"___dso_handle", "__mh_execute_header"}

failures = []
# The LLVM tools of the default version, which is clang's (the llvm package).
LLVM_BIN = subprocess.run(["llvm-config", "--bindir"], check=True, capture_output=True,
                          text=True).stdout.strip()


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def run(args, **kwargs):
    if args[0].startswith("llvm-"):
        args = [os.path.join(LLVM_BIN, args[0])] + args[1:]
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs).stdout


def product_commands(build, source):
    """The compile database's entries for the product sources (those below src/)."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    src = os.path.join(os.path.realpath(source), "src") + os.sep
    result = []
    for e in entries:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path.startswith(src):
            args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            result.append((os.path.relpath(path, source), e["directory"], args))
    return sorted(result)


def object_of(args):
    return args[args.index("-o") + 1]


def compile_check(build, source):
    commands = product_commands(build, source)
    if not commands:
        fail("no product source in the compile database")
        return
    for name, _, args in commands:
        if "-Werror" not in args:
            fail(name + " is compiled without -Werror")

    def syntax_only(entry):
        name, directory, args = entry
        i = args.index("-o")
        argv = [a for a in args[:i] + args[i + 2 :] if a != "-c"]
        p = subprocess.run(argv + ["-fsyntax-only"], cwd=directory, capture_output=True,
                           text=True)
        # What the compiler takes the target to be, from its predefined macros.
        macros = subprocess.run(argv + ["-E", "-dM"], cwd=directory, capture_output=True,
                                text=True).stdout
        return name, p.returncode, p.stderr, TARGET_MACROS.issubset(macros.splitlines())

    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(syntax_only, commands))
    for name, code, stderr, for_target in results:
        if code != 0 or stderr.strip():
            sys.stdout.write(stderr)
            fail(name + " does not compile for macOS")
        if not for_target:
            fail(name + " is not compiled for macOS %s on %s" % (MIN_OS, ARCH))
    print("compile: %d product sources, -fsyntax-only -Werror, for %s-apple-macos%s: %s"
          % (len(commands), ARCH, MIN_OS, "failed" if failures else "ok"))
    for name, _, _ in commands:
        print("  " + name)


def symbols(objects, flag):
    out = run(["llvm-nm", flag, "--just-symbol-name"] + objects)
    return {line.strip() for line in out.splitlines()
            if line.strip() and not line.endswith(":")}


def write_tbd(path, install_name, exports):
    lines = [
        "--- !tapi-tbd",
        "tbd-version: 4",
        "targets: [ x86_64-macos ]",
        "install-name: '%s'" % install_name,
        "current-version: 1",
    ]
    if exports:
        lines += [
            "exports:",
            "  - targets: [ x86_64-macos ]",
            "    symbols: [ %s ]" % ", ".join("'%s'" % s for s in sorted(exports)),
        ]
    lines.append("...")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def make_sdk(build, source, sdk):
    """Builds the product objects and writes the stub SDK their imports need."""
    commands = product_commands(build, source)
    objects = [object_of(args) for _, _, args in commands]
    subprocess.run(["cmake", "--build", build, "--target"] + objects, check=True,
                   stdout=subprocess.DEVNULL)
    paths = [os.path.join(build, o) for o in objects]
    imports = symbols(paths, "--undefined-only") - symbols(paths, "--defined-only")
    imports -= LINKER_DEFINED
    cxx = {s for s in imports if CXX_RUNTIME.match(s)}
    cf = {s for s in imports if CF_SYMBOL.match(s)}
    # The linker binds lazy calls through the loader's stub binder.
    system = (imports - cxx - cf) | {"dyld_stub_binder"}
    write_tbd(os.path.join(sdk, "usr/lib/libSystem.tbd"), "/usr/lib/libSystem.B.dylib", system)
    write_tbd(os.path.join(sdk, "usr/lib/libc++.tbd"), "/usr/lib/libc++.1.dylib", cxx)
    # The launcher calls nothing of Cocoa: it only loads it, which a stub without symbols shows.
    write_tbd(os.path.join(sdk, "System/Library/Frameworks/Cocoa.framework/Cocoa.tbd"), COCOA, [])
    write_tbd(os.path.join(sdk, "System/Library/Frameworks/CoreFoundation.framework/"
                                "CoreFoundation.tbd"), CORE_FOUNDATION, cf)
    with open(os.path.join(sdk, "SDKSettings.json"), "w") as f:
        json.dump({"CanonicalName": "macosx" + MIN_OS, "Version": MIN_OS,
                   "MaximumDeploymentTarget": MIN_OS + ".99"}, f)
    print("sdk: %d objects; stubs of libSystem (%d symbols), libc++ (%d), CoreFoundation (%d), "
          "Cocoa (0)" % (len(objects), len(system), len(cxx), len(cf)))


def load_commands(binary):
    """The load commands of a Mach-O file as dictionaries of their printed fields."""
    out = run(["llvm-objdump", "--macho", "--private-headers", binary])
    commands = []
    for line in out.splitlines():
        if line.startswith("Load command"):
            commands.append({})
        elif commands:
            parts = line.split(None, 1)
            if len(parts) == 2:
                commands[-1].setdefault(parts[0], parts[1])
    return commands


def strip_offset(value):
    return re.sub(r" \(offset \d+\)$", "", value)


def expect(what, expected, actual):
    if expected == actual:
        print("%s: %s" % (what, actual))
    else:
        fail("%s: expected %s, found %s" % (what, expected, actual))


def verify_binary(binary):
    out = run(["llvm-objdump", "--macho", "--exports-trie", binary])
    trie = sorted(line.split()[-1] for line in out.splitlines() if line.startswith("0x"))
    expect("exports trie", EXPORTS, trie)
    # The symbol table must agree: nothing else external and defined.
    nm = run(["llvm-nm", "--extern-only", "--defined-only", "--just-symbol-name", binary])
    expect("external defined symbols", EXPORTS, sorted(nm.split()))

    commands = load_commands(binary)
    rpaths = [strip_offset(c["path"]) for c in commands if c.get("cmd") == "LC_RPATH"]
    expect("run paths in order", RUN_PATHS, rpaths)
    dylibs = [strip_offset(c["name"]) for c in commands if c.get("cmd") == "LC_LOAD_DYLIB"]
    expect("loads Cocoa", True, COCOA in dylibs)
    expect("loads CoreFoundation", True, CORE_FOUNDATION in dylibs)
    # Each call that shows a failed start is imported, and from its library.
    undefined = run(["llvm-nm", "-m", "--undefined-only", binary])
    found = {}
    for line in undefined.splitlines():
        m = re.match(r"^\s*\(undefined\) external (\S+) \(from (\S+)\)$", line)
        if m and m.group(1) in NOTICE_IMPORTS:
            found[m.group(1)] = m.group(2)
    expect("imports of the failure notices", NOTICE_IMPORTS, found)
    print("  libraries: " + ", ".join(dylibs))
    versions = [c for c in commands if c.get("cmd") == "LC_BUILD_VERSION"]
    expect("platform", ["macos"], [c.get("platform") for c in versions])
    expect("minimum OS", [MIN_OS], [c.get("minos") for c in versions])
    expect("architectures", [ARCH], run(["llvm-lipo", "-archs", binary]).split())
    headers = run(["llvm-readobj", "--file-headers", binary])
    expect("file type", True, "FileType: Executable" in headers)


def verify_signing(record, binary, source, entitlements, identity, extra, keys):
    path = os.path.join(os.path.realpath(source), ENTITLEMENTS_DIR, entitlements)
    try:
        with open(record) as f:
            calls = [line.rstrip("\n").split("\0")[:-1] for line in f if line.strip()]
    except FileNotFoundError:
        calls = []
    expected = (["--force", "--sign", identity, "--options", "runtime"] + extra
                + ["--entitlements", path, os.path.realpath(binary)])
    expect("codesign calls", 1, len(calls))
    if calls:
        actual = calls[-1][:-1] + [os.path.realpath(calls[-1][-1])]
        expect("codesign arguments", expected, actual)
    verify_entitlements(source, entitlements, keys)


def verify_entitlements(source, entitlements, keys):
    path = os.path.join(os.path.realpath(source), ENTITLEMENTS_DIR, entitlements)
    with open(path, "rb") as f:
        plist = plistlib.load(f)
    expect(entitlements + " entitlements", sorted(keys), sorted(plist))
    not_true = sorted(k for k, v in plist.items() if v is not True)
    expect(entitlements + " entitlements not true", [], not_true)


# The stand-in runtime: the entry the launcher looks for, and nothing else.
STAND_IN_RUNTIME = "int ZELL_Launch(int argc, char **argv) { (void)argc; (void)argv; return 0; }\n"
RUNTIME_LIBRARY = "Contents/runtime/Contents/Home/lib/libzell.dylib"


def assemble(root, launcher, runtime_arch, work):
    """A bundle at `root` around a copy of the launcher, with a runtime of `runtime_arch`."""
    os.makedirs(os.path.join(root, "Contents/MacOS"))
    os.makedirs(os.path.join(root, "Contents/app"))
    os.makedirs(os.path.dirname(os.path.join(root, RUNTIME_LIBRARY)))
    shutil.copy2(launcher, os.path.join(root, "Contents/MacOS/Demo"))
    with open(os.path.join(root, "Contents/app/Demo.cfg"), "w") as f:
        f.write("[Application]\napp.mainclass=Main\n")
    with open(os.path.join(root, "Contents/Info.plist"), "wb") as f:
        plistlib.dump({"CFBundleExecutable": "Demo", "CFBundleName": "Demo",
                       "CFBundlePackageType": "APPL", "LSMinimumSystemVersion": MIN_OS}, f)
    source = os.path.join(work, "runtime.c")
    with open(source, "w") as f:
        f.write(STAND_IN_RUNTIME)
    # The linker signs it (ad hoc, marked as the linker's), as it signs arm64 output anyway.
    run(["clang", "--target=%s-apple-macos%s" % (runtime_arch, MIN_OS), "-fuse-ld=lld",
         "-nostdlib", "-shared", "-Wl,-install_name,@rpath/libzell.dylib",
         "-Wl,-adhoc_codesign", "-o", os.path.join(root, RUNTIME_LIBRARY), source])


def check_bundle(root, tool, expected_codes, expected_status):
    p = subprocess.run([tool, "--json", "--no-user-config", root], capture_output=True, text=True)
    report = json.loads(p.stdout)
    codes = sorted("%s %s %s" % (d["severity"], d["code"], os.path.relpath(d["file"], root))
                   for d in report["diagnostics"])
    name = os.path.basename(root)
    expect(name + ": findings", sorted(expected_codes), codes)
    expect(name + ": exit status", expected_status, p.returncode)
    expect(name + ": would start", expected_status != 2, report["wouldStart"])
    archs = [[s["architecture"] for s in b["slices"]] for b in report["binaries"]]
    print("  binaries: %s" % archs)


def bundle_check(build, tool):
    work = os.path.join(build, "bundles")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    launcher = os.path.join(build, "launcher")
    # The stand-in codesign signs nothing, so the launcher as linked for x86_64 is unsigned.
    unsigned = "warning unsigned-code Contents/MacOS/Demo"
    assembled = os.path.join(work, "Demo.app")
    assemble(assembled, launcher, ARCH, work)
    check_bundle(assembled, tool,
                 [unsigned, "note ad-hoc-signature " + RUNTIME_LIBRARY], 1)
    planted = os.path.join(work, "Mismatch.app")
    assemble(planted, launcher, "arm64", work)
    check_bundle(planted, tool,
                 [unsigned, "note ad-hoc-signature " + RUNTIME_LIBRARY,
                  "error architecture " + RUNTIME_LIBRARY], 2)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step",
                        choices=["compile", "sdk", "verify", "verify-distribution", "bundle"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--source", default=".")
    parser.add_argument("--sdk")
    parser.add_argument("--record")
    parser.add_argument("--identity")
    parser.add_argument("--tool", help="the host's tavik-check, for the bundle step")
    a = parser.parse_args()
    binary = os.path.join(a.build, "launcher")
    if a.step == "compile":
        compile_check(a.build, a.source)
    elif a.step == "sdk":
        make_sdk(a.build, a.source, a.sdk)
    elif a.step == "bundle":
        bundle_check(a.build, a.tool)
    elif a.step == "verify":
        verify_binary(binary)
        verify_signing(a.record, binary, a.source, "launcher.entitlements", "-", [],
                       DEVELOPMENT_ENTITLEMENTS)
    else:
        verify_signing(a.record, binary, a.source, "distribution.entitlements", a.identity,
                       ["--timestamp"], DISTRIBUTION_ENTITLEMENTS)
        verify_entitlements(a.source, "distribution-foreign-libraries.entitlements",
                            FOREIGN_LIBRARIES_ENTITLEMENTS)
    if failures:
        print("%s: %d check(s) failed" % (a.step, len(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
