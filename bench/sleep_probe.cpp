// How late this machine wakes a sleeping program: sleep_probe COUNT DELAY_MS sleeps COUNT
// times to deadlines DELAY_MS apart (absolute, on the monotonic clock, as tossin paces its
// packets) and prints "late max MS p99 MS within N" (N: wake-ups within 0.5 ms).
#include <time.h>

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
    std::vector<double> late_ms;
    late_ms.reserve(static_cast<std::size_t>(count));
    long long deadline = now_ns();
    for (int i = 0; i < count; ++i) {
        deadline += delay_ns;
        const timespec when{static_cast<time_t>(deadline / 1000000000), static_cast<long>(deadline % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
        }
        late_ms.push_back(static_cast<double>(now_ns() - deadline) / 1e6);
    }
    std::sort(late_ms.begin(), late_ms.end());
    const auto within = std::count_if(late_ms.begin(), late_ms.end(), [](double ms) { return ms <= 0.5; });
    std::printf("late max %.3f p99 %.3f within %ld\n", late_ms.back(),
                late_ms[static_cast<std::size_t>(0.99 * (late_ms.size() - 1))], static_cast<long>(within));
    return 0;
}
