// A stand-in `claude` for the ready-CLI benchmark, kept free of Qt. Like the CLI it does its
// start-up at spawn (here a sleep of ORVA_BENCH_STUB_STARTUP_MS, 500 unless set) before it reads
// its input, then answers each user line on standard input as one turn (init, an assistant
// event, the result) and waits for the next, until its input ends. For every turn it appends
// "<first line ns>\n" (monotonic clock) to ORVA_BENCH_STUB_TIMES.

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

long long monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

bool readLine()
{
    int c = 0;
    bool any = false;
    while ((c = std::getchar()) != EOF && c != '\n')
        any = true;
    return c != EOF || any;
}

}  // namespace

int main()
{
    const char *startup = std::getenv("ORVA_BENCH_STUB_STARTUP_MS");
    const long startupMs = startup ? std::atol(startup) : 500;
    timespec pause{startupMs / 1000, (startupMs % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
    const char *timesPath = std::getenv("ORVA_BENCH_STUB_TIMES");
    while (readLine()) {
        std::fputs("{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"bench\"}\n", stdout);
        std::fflush(stdout);
        const long long firstLine = monotonicNs();
        std::fputs("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Done.\"}]}}\n",
                   stdout);
        std::fputs("{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\","
                   "\"session_id\":\"bench\"}\n",
                   stdout);
        std::fflush(stdout);
        if (timesPath) {
            if (FILE *times = std::fopen(timesPath, "a")) {
                std::fprintf(times, "%lld\n", firstLine);
                std::fclose(times);
            }
        }
    }
    return 0;
}
