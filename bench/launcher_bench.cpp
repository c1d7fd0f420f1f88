// Benchmarks of the work one launcher start does between reading its configuration and
// calling the runtime: parsing the configuration file, expanding its macros, flattening the
// launch description into the launch-data block, and the string helpers under all of them.
// Each case comes in a realistic size and in a large one that shows how the cost grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "share/native/applauncher/CfgFile.h"
#include "share/native/common/Log.h"
#include "share/native/applauncher/QormLauncher.h"
#include "share/native/applauncher/QormLauncherLib.h"
#include "share/native/common/tstrings.h"
#include "test/support/TempDir.h"

namespace {

const std::string rootDir = "/Applications/Example Editor.app";
const std::string appDir = rootDir + "/Contents/app";
const std::string binDir = rootDir + "/Contents/MacOS";

// A configuration as a packager writes it: every section, comments, blank lines, repeated
// properties and the three macros (31 lines).
std::string realisticCfg() {
    return "; Launcher configuration of Example Editor\n"
           "[Application]\n"
           "app.version=2.4.1\n"
           "app.runtime=$ROOTDIR/Contents/runtime\n"
           "app.mainmodule=com.example.editor/com.example.editor.Main\n"
           "app.modulepath=$APPDIR/mods\n"
           "app.modulepath=$APPDIR/plugins\n"
           "app.classpath=$APPDIR/lib/editor-core.kab\n"
           "app.classpath=$APPDIR/lib/editor-ui.kab\n"
           "app.classpath=$APPDIR/lib/json.kab\n"
           "app.splash=$APPDIR/splash.png\n"
           "app.memory=auto\n"
           "\n"
           "[YeltOptions]\n"
           "yelt-options=-Xms64m\n"
           "yelt-options=-Xmx2g\n"
           "yelt-options=-Dfile.encoding=UTF-8\n"
           "yelt-options=-Dapp.home=$APPDIR\n"
           "yelt-options=-Dapp.bin=$BINDIR\n"
           "yelt-options=-Dnative.path=$APPDIR/native\n"
           "\n"
           "[AppCDSYeltOptions]\n"
           "yelt-options=-Xshare:auto\n"
           "\n"
           "[AppCDSGenerateCacheYeltOptions]\n"
           "yelt-options=-Xshare:dump\n"
           "\n"
           "[ArgOptions]\n"
           "; arguments given on the command line replace these\n"
           "arguments=--profile\n"
           "arguments=$ROOTDIR/Contents/Resources/default.profile\n";
}

// 10,000 lines: a long class path, many options and arguments, a comment every 50 lines and
// a few properties the parser drops.
std::string largeCfg() {
    const int lines = 10000;
    std::string text;
    int n = 0;
    auto line = [&](const std::string& s) {
        text += s;
        text += '\n';
        ++n;
    };
    line("[Application]");
    line("app.mainclass=com.example.editor.Main");
    while (n < 5000) {
        if (n % 50 == 0) {
            line("; class path part " + std::to_string(n / 50));
        } else if (n % 97 == 0) {
            line("app.unknown=dropped by the parser");
        } else {
            line("app.classpath=$APPDIR/lib/component-" + std::to_string(n) + ".kab");
        }
    }
    line("[YeltOptions]");
    while (n < 8000) {
        if (n % 50 == 0) {
            line("; options part " + std::to_string(n / 50));
        } else {
            line("yelt-options=-Dexample.setting" + std::to_string(n) + "=$ROOTDIR/share/" +
                 std::to_string(n));
        }
    }
    line("[ArgOptions]");
    while (n < lines) {
        if (n % 50 == 0) {
            line("");
        } else {
            line("arguments=--input=$BINDIR/../data/file-" + std::to_string(n) + ".txt");
        }
    }
    return text;
}

int countLines(const std::string& text) {
    int count = 0;
    for (char c : text) {
        count += c == '\n' ? 1 : 0;
    }
    return count;
}

CfgFile::Macros macros() {
    CfgFile::Macros m;
    m["$APPDIR"] = appDir;
    m["$BINDIR"] = binDir;
    m["$ROOTDIR"] = rootDir;
    return m;
}

// A file below $TMPDIR (or /tmp) holding `content`, removed on destruction.
class TempFile {
public:
    explicit TempFile(const std::string& content) { testsupport::writeFile(filePath, content); }

    const std::string& path() const { return filePath; }

private:
    const testsupport::TempDir dir;
    const std::string filePath = dir / "bench.cfg";
};

void BM_CfgFileLoad(benchmark::State& state, const std::string& content) {
    const TempFile file(content);
    for (auto _ : state) {
        CfgFile cfg = CfgFile::load(file.path());
        benchmark::DoNotOptimize(cfg);
    }
    state.SetItemsProcessed(state.iterations() * countLines(content));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK_CAPTURE(BM_CfgFileLoad, realistic_31_lines, realisticCfg())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CfgFileLoad, large_10k_lines, largeCfg())->Unit(benchmark::kMicrosecond);

// Baseline of the parse: the same file read line by line with std::getline, nothing kept.
void BM_BaselineGetline(benchmark::State& state, const std::string& content) {
    const TempFile file(content);
    for (auto _ : state) {
        std::ifstream input(file.path().c_str(), std::ios::in | std::ios::binary);
        std::string line;
        std::size_t bytes = 0;
        while (std::getline(input, line)) {
            bytes += line.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * countLines(content));
}
BENCHMARK_CAPTURE(BM_BaselineGetline, realistic_31_lines, realisticCfg())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BaselineGetline, large_10k_lines, largeCfg())->Unit(benchmark::kMicrosecond);

void BM_CfgFileExpandMacros(benchmark::State& state, const std::string& content) {
    const TempFile file(content);
    const CfgFile cfg = CfgFile::load(file.path());
    const CfgFile::Macros table = macros();
    int64_t values = 0;
    for (const auto& section : cfg.getSections()) {
        for (const auto& property : section.second) {
            values += static_cast<int64_t>(property.second.size());
        }
    }
    for (auto _ : state) {
        CfgFile expanded = cfg.expandMacros(table);
        benchmark::DoNotOptimize(expanded);
    }
    state.SetItemsProcessed(state.iterations() * values);
}
BENCHMARK_CAPTURE(BM_CfgFileExpandMacros, realistic_31_lines, realisticCfg())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CfgFileExpandMacros, large_10k_lines, largeCfg())
    ->Unit(benchmark::kMicrosecond);

// Baseline of the expansion: a bare copy of every value of the same configuration.
void BM_BaselineCopyValues(benchmark::State& state, const std::string& content) {
    const TempFile file(content);
    const CfgFile cfg = CfgFile::load(file.path());
    std::size_t values = 0;
    for (const auto& section : cfg.getSections()) {
        for (const auto& property : section.second) {
            values += property.second.size();
        }
    }
    for (auto _ : state) {
        std::vector<std::string> copy;
        copy.reserve(values);
        for (const auto& section : cfg.getSections()) {
            for (const auto& property : section.second) {
                for (const std::string& value : property.second) {
                    copy.push_back(value);
                }
            }
        }
        benchmark::DoNotOptimize(copy);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(values));
}
BENCHMARK_CAPTURE(BM_BaselineCopyValues, realistic_31_lines, realisticCfg())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_BaselineCopyValues, large_10k_lines, largeCfg())
    ->Unit(benchmark::kMicrosecond);

// A launch description as the application launcher builds it: the executable path first,
// then `argCount` - 1 further arguments, and the library-path variable.
std::unique_ptr<Qorm> makeQorm(int argCount) {
    auto qorm = std::make_unique<Qorm>();
    qorm->setLibraryPath(rootDir + "/Contents/runtime/Contents/Home/lib/libzell.dylib");
    qorm->addEnvVariable("DYLD_LIBRARY_PATH", appDir);
    qorm->addArgument(binDir + "/Example Editor");
    for (int i = 1; i < argCount; ++i) {
        switch (i % 3) {
        case 0:
            qorm->addArgument("--module-path");
            break;
        case 1:
            qorm->addArgument(appDir + "/lib/component-" + std::to_string(i) + ".kab");
            break;
        default:
            qorm->addArgument("-Dexample.setting" + std::to_string(i) + "=on");
            break;
        }
    }
    return qorm;
}

struct HandleCloser {
    void operator()(void* handle) const { qormLauncherGetAPI()->closeHandle(handle); }
};

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The two table entries on one handle: measure, then fill a buffer of the measured size.
void BM_LaunchDataMeasureFill(benchmark::State& state) {
    const QormlLauncherApiTable* api = qormLauncherGetAPI();
    const std::unique_ptr<Qorm> qorm = makeQorm(static_cast<int>(state.range(0)));
    const std::unique_ptr<void, HandleCloser> handle(qorm->exportLauncher());
    const int size = api->getQormlLauncherDataSize(handle.get());
    if (size <= 0) {
        state.SkipWithError("the launch data could not be measured");
        return;
    }
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    for (auto _ : state) {
        const int needed = api->getQormlLauncherDataSize(handle.get());
        QormlLauncherData* data = api->initQormlLauncherData(handle.get(), buffer.data(), needed);
        benchmark::DoNotOptimize(data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["block_bytes"] = size;
}
BENCHMARK(BM_LaunchDataMeasureFill)->Arg(30)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Baseline of measure+fill: the same strings flattened bare, their lengths summed, then each
// copied with its NUL behind an array of pointers to them.
void BM_BaselineFlatten(benchmark::State& state) {
    const std::unique_ptr<Qorm> qorm = makeQorm(static_cast<int>(state.range(0)));
    const std::vector<const std::vector<std::string>*> lists = {
        &qorm->getArgs(), &qorm->getEnvVarNames(), &qorm->getEnvVarValues()};
    std::vector<char> buffer;
    for (auto _ : state) {
        std::size_t size = qorm->getLibraryPath().size() + 1;
        for (const auto* list : lists) {
            size += sizeof(char*) * list->size();
            for (const std::string& s : *list) {
                size += s.size() + 1;
            }
        }
        buffer.resize(size);
        char* at = buffer.data();
        std::memcpy(at, qorm->getLibraryPath().c_str(), qorm->getLibraryPath().size() + 1);
        at += qorm->getLibraryPath().size() + 1;
        for (const auto* list : lists) {
            char* const array = at;
            at += sizeof(char*) * list->size();
            for (std::size_t i = 0; i < list->size(); ++i) {
                const std::string& s = (*list)[i];
                std::memcpy(at, s.c_str(), s.size() + 1);
                std::memcpy(array + i * sizeof(char*), &at, sizeof(char*));
                at += s.size() + 1;
            }
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BaselineFlatten)->Arg(30)->Arg(10000)->Unit(benchmark::kMicrosecond);

// What Qorm::launch does before it opens the library: export the object, then measure,
// allocate, fill and close through the driver of the table.
void BM_LaunchDataCreate(benchmark::State& state) {
    const QormlLauncherApiTable* api = qormLauncherGetAPI();
    const std::unique_ptr<Qorm> qorm = makeQorm(static_cast<int>(state.range(0)));
    int size = 0;
    for (auto _ : state) {
        const std::unique_ptr<QormlLauncherData, FreeDeleter> block(
            qormLauncherCreateQormlLauncherData(api, qorm->exportLauncher(), &size));
        if (!block) {
            state.SkipWithError("no launch-data block was made");
            break;
        }
        benchmark::DoNotOptimize(block.get());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["block_bytes"] = size;
}
BENCHMARK(BM_LaunchDataCreate)->Arg(30)->Arg(10000)->Unit(benchmark::kMicrosecond);

std::string pathList(int entries) {
    std::vector<std::string> items;
    for (int i = 0; i < entries; ++i) {
        items.push_back(appDir + "/lib/component-" + std::to_string(i) + ".kab");
    }
    return join(items, ':');
}

// The library-path test splits the variable's value at ":".
void BM_Split(benchmark::State& state) {
    const std::string text = pathList(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> tokens;
        tstrings::split(tokens, text, ":");
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Split)->Arg(8)->Arg(10000);

// Macro expansion runs one replace per macro and pass: one with a hit, one without, and a
// long value with many hits.
void BM_Replace(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        std::string result = tstrings::replace(text, "$APPDIR", appDir);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK_CAPTURE(BM_Replace, one_hit, std::string("$APPDIR/lib/editor-core.kab"));
BENCHMARK_CAPTURE(BM_Replace, no_hit, std::string("-Dfile.encoding=UTF-8"));
BENCHMARK_CAPTURE(BM_Replace, long_1000_hits, tstrings::replace(pathList(1000), appDir, "$APPDIR"));

// Each case beside its baseline: the console report, then one line per case with its time
// as a multiple of the baseline's on the same input.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                seconds[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
    }

    void Finalize() override {
        static const char* const pairs[][2] = {
            {"BM_CfgFileLoad/", "BM_BaselineGetline/"},
            {"BM_CfgFileExpandMacros/", "BM_BaselineCopyValues/"},
            {"BM_LaunchDataMeasureFill/", "BM_BaselineFlatten/"},
        };
        std::ostream& out = GetOutputStream();
        bool header = false;
        for (const auto& pair : pairs) {
            const std::string prefix = pair[0];
            for (const auto& entry : seconds) {
                if (entry.first.compare(0, prefix.size(), prefix) != 0) {
                    continue;
                }
                const std::string baseline = pair[1] + entry.first.substr(prefix.size());
                const auto found = seconds.find(baseline);
                if (found == seconds.end() || found->second <= 0) {
                    continue;
                }
                if (!header) {
                    out << "\nratio to baseline (time of the case / time of the baseline):\n";
                    header = true;
                }
                char line[200];
                std::snprintf(line, sizeof line, "  %-44s %6.2fx  %s\n", entry.first.c_str(),
                              entry.second / found->second, baseline.c_str());
                out << line;
            }
        }
    }

private:
    std::map<std::string, double> seconds;
};

} // namespace

int main(int argc, char** argv) {
    // With logging off the launch driver installs a do-nothing appender; do the same, so that
    // the TRACE sites cost what they cost in a real start and print nothing.
    static NopLogAppender quiet;
    Logger::defaultLogger().setAppender(quiet);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
