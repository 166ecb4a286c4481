// A stand-in `claude` for the latency benchmark, kept free of Qt so that its own start-up is as
// short as a process start can be. It notes the monotonic time at its first instruction and just
// before its last output line. Like the CLI it waits for the prompt's line on standard input,
// answers with an assistant event and a result, and ends when its input ends.
//   ORVA_BENCH_STUB_TIMES  file to which "<start ns> <last line ns>\n" is appended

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

}  // namespace

int main()
{
    const long long started = monotonicNs();
    for (int c; (c = std::getchar()) != EOF && c != '\n';) { }
    std::fputs("{\"type\":\"system\",\"subtype\":\"init\"}\n", stdout);
    std::fputs("{\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Done.\"}]}}\n", stdout);
    std::fflush(stdout);
    const long long lastLine = monotonicNs();
    if (const char *path = std::getenv("ORVA_BENCH_STUB_TIMES")) {
        if (FILE *times = std::fopen(path, "a")) {
            std::fprintf(times, "%lld %lld\n", started, lastLine);
            std::fclose(times);
        }
    }
    std::fputs("{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\"}\n", stdout);
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    return 0;
}
