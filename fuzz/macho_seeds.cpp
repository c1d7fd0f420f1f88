// Writes the seed corpus of the Mach-O fuzzer into the directory given: files linked by clang
// and ld64.lld (thin, universal, for macOS, iOS and Mac Catalyst, with libraries, run paths and
// an identity), and copies whose code signature is written from the layout (entitlements, CMS
// blobs with and without a timestamp, without a signer's signature, of one byte, in DER and
// with BER's indefinite lengths).

#include <cstdio>
#include <exception>
#include <string>

#include "test/support/MachOFixtures.h"
#include "test/support/TempDir.h"

int main(int argc, char** argv) {
    namespace fx = testsupport::macho;
    if (argc != 2) {
        std::fprintf(stderr, "usage: macho_seeds DIR\n");
        return 64;
    }
    const std::string out = argv[1];
    fx::Toolchain& tools = fx::Toolchain::get();
    if (!tools.available()) {
        std::fprintf(stderr, "macho_seeds: no Mach-O toolchain: %s\n", tools.missing().c_str());
        return 1;
    }
    try {
        fx::LinkOptions lib;
        lib.target = "x86_64-apple-macos11";
        lib.dylib = true;
        lib.installName = "@rpath/libseed.dylib";
        lib.rpaths = {"@loader_path", "@executable_path/../Frameworks"};
        lib.adhocSign = true;
        tools.build(lib, out + "/x86_64.dylib");

        fx::LinkOptions arm = lib;
        arm.target = "arm64-apple-macos13";
        arm.libs = {out + "/x86_64.dylib"};
        tools.build(arm, out + "/arm64.dylib");

        fx::LinkOptions old;
        old.target = "x86_64-apple-macos10.13";
        tools.build(old, out + "/x86_64-10.13");
        fx::LinkOptions armExe;
        armExe.target = "arm64-apple-macos11";
        tools.build(armExe, out + "/arm64-exe");
        tools.lipo({out + "/x86_64-10.13", out + "/arm64-exe"}, out + "/universal");
        fx::LinkOptions ios = armExe;
        ios.target = "arm64-apple-ios14.0";
        tools.build(ios, out + "/arm64-ios");
        fx::LinkOptions catalyst = lib;
        catalyst.target = "arm64-apple-ios14.0-macabi";
        tools.build(catalyst, out + "/arm64-catalyst.dylib");

        const std::string ents = fx::entitlementsPlist(
            {"com.apple.security.cs.allow-jit", "com.apple.security.get-task-allow"});
        const fx::SignatureLayout signatures[] = {
            {0x10000, ents, fx::Cms::Timestamped, false},
            {0x10000, ents, fx::Cms::Timestamped, true},
            {0x0, "", fx::Cms::Signed, false},
            {0x10002, ents, fx::Cms::Empty, false},
            {0x10000, "", fx::Cms::NoSignature, false},
            {0x10000, "", fx::Cms::NotTstInfo, true},
            {0x10000, "", fx::Cms::OneByte, false},
        };
        int n = 0;
        for (const fx::SignatureLayout& s : signatures) {
            const std::string path = out + "/signed-" + std::to_string(++n) + ".dylib";
            testsupport::copyFile(out + "/x86_64.dylib", path);
            fx::replaceSignature(path, fx::superBlob(s));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "macho_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
