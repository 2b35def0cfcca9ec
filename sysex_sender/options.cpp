// The words of the command line after the file name: the option word and the delay.
#include <algorithm>
#include <cctype>

#include "tossin.h"

namespace tossin {

int16_t set_filter(const std::string& word) {
    if (word.empty() || word[0] != '-') return -1;
    if (word.find('x') != std::string::npos) state.out_port = 1;
    return 0;
}

int16_t delay_from(std::string_view delay_time) {
    std::size_t i = 0;
    while (i < delay_time.size() && std::isspace(static_cast<unsigned char>(delay_time[i])) != 0) ++i;
    if (i < delay_time.size() && delay_time[i] == '+') ++i;
    long value = 0;
    for (; i < delay_time.size() && std::isdigit(static_cast<unsigned char>(delay_time[i])) != 0; ++i)
        value = std::min<long>(value * 10 + (delay_time[i] - '0'), kMaxDelay + 1L);
    return static_cast<int16_t>(std::clamp<long>(value, kMinDelay, kMaxDelay));
}

}  // namespace tossin
