// How late this machine wakes a sleeping program: sleep_probe COUNT DELAY_MS sleeps COUNT
// times to deadlines DELAY_MS apart (absolute, on the monotonic clock, as tossin paces its
// packets) and prints "late max MS p99 MS within N gaps off max MS within G" (N: wake-ups
// within 0.5 ms of their deadline; G: of the COUNT gaps from one wake-up to the next, the
// first from the start, those within 0.5 ms of DELAY_MS; off max: the gap furthest from it).
// With PATH (sleep_probe COUNT DELAY_MS PATH) it also writes a byte and then 128 bytes
// to PATH (a named pipe) after each wake-up, as a paced sender does with no more work:
// its receiver sees the same wake-ups that tossin's sees, its own included.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    const long long delay_ns = (argc > 2 ? std::atoll(argv[2]) : 10) * 1000000LL;
    if (count <= 0 || delay_ns <= 0) return 2;
    const int out = argc > 3 ? ::open(argv[3], O_WRONLY) : -1;
    if (argc > 3 && out < 0) return 1;
    const unsigned char packet[128] = {0xF0};
    if (out >= 0 && ::write(out, packet, 1) != 1) return 1;
    std::vector<double> late_ms;
    std::vector<double> gap_off_ms;
    late_ms.reserve(static_cast<std::size_t>(count));
    gap_off_ms.reserve(static_cast<std::size_t>(count));
    long long deadline = now_ns();
    long long woke = deadline;
    for (int i = 0; i < count; ++i) {
        deadline += delay_ns;
        const timespec when{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
        }
        const long long now = now_ns();
        if (out >= 0 && ::write(out, packet, sizeof packet) != static_cast<ssize_t>(sizeof packet)) return 1;
        late_ms.push_back(static_cast<double>(now - deadline) / 1e6);
        gap_off_ms.push_back(static_cast<double>(std::llabs(now - woke - delay_ns)) / 1e6);
        woke = now;
    }
    std::sort(late_ms.begin(), late_ms.end());
    std::sort(gap_off_ms.begin(), gap_off_ms.end());
    const auto within = [](const std::vector<double>& ms) {
        return static_cast<long>(std::count_if(ms.begin(), ms.end(), [](double each) { return each <= 0.5; }));
    };
    std::printf("late max %.3f p99 %.3f within %ld gaps off max %.3f within %ld\n", late_ms.back(),
                late_ms[static_cast<std::size_t>(0.99 * (late_ms.size() - 1))], within(late_ms), gap_off_ms.back(),
                within(gap_off_ms));
    return 0;
}
