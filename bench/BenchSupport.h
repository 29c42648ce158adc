#pragma once

// What every benchmark program here shares: its default flags put before the
// command line's (which win), and one reporter that shows the runs in the
// chosen --benchmark_format while it keeps one figure per benchmark (the
// median when repeated) for the summary the program prints after them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// argv with `defaults` inserted after the program name, for
// benchmark::Initialize; a flag given on the command line comes later and
// overrides its default. The strings must outlive the result.
inline std::vector<char*> withDefaults(int argc, char** argv, std::initializer_list<const char*> defaults) {
    std::vector<char*> args{argv[0]};
    for (const char* d : defaults)
        args.push_back(const_cast<char*>(d));
    args.insert(args.end(), argv + 1, argv + argc);
    return args;
}

// Where a summary goes: stdout under the console format, else stderr, so
// that a machine-readable format keeps stdout to itself.
inline std::FILE* summaryStream(const std::vector<char*>& args) {
    constexpr std::string_view flag = "--benchmark_format=";
    bool console = true;
    for (const char* a : args)
        if (std::string_view(a).substr(0, flag.size()) == flag)
            console = std::string_view(a).substr(flag.size()) == "console";
    return console ? stdout : stderr;
}

class MedianReporter : public benchmark::BenchmarkReporter {
public:
    // The figure kept from a run, if it has one.
    using Figure = std::function<std::optional<double>(const Run&)>;

    // Shows the runs as --benchmark_format asks; call after benchmark::Initialize.
    explicit MedianReporter(Figure figure)
        : shown_(benchmark::CreateDefaultDisplayReporter()), figure_(std::move(figure)) {}

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
    void Finalize() override { shown_->Finalize(); }

    void ReportRuns(const std::vector<Run>& runs) override {
        shown_->ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // A single run is its own median; with repetitions the median aggregate counts.
            const bool counts = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
            if (!counts)
                continue;
            if (const std::optional<double> v = figure_(run))
                figures_[run.run_name.function_name] = *v;
        }
    }

    // 0 for a benchmark that did not run (filtered out).
    double operator[](const std::string& name) const {
        const auto it = figures_.find(name);
        return it == figures_.end() ? 0.0 : it->second;
    }

    // Figures that are counters of the benchmark.
    static Figure counter(std::string name, double scale = 1) {
        return [name = std::move(name), scale](const Run& run) -> std::optional<double> {
            const auto it = run.counters.find(name);
            if (it == run.counters.end())
                return std::nullopt;
            return it->second.value * scale;
        };
    }

private:
    BenchmarkReporter* shown_; // the library keeps it
    Figure figure_;
    std::map<std::string, double> figures_;
};

} // namespace bench
