// File look-ups by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

bool file_exists(const std::string& path);
bool is_directory(const std::string& path);
std::optional<uint64_t> file_size(const std::string& path);
// The last path component ("live" for "../setups/live").
std::string_view base_name(std::string_view path);
// base + upper_ext when that exists, else base + the lower-case extension when that
// exists, else base + upper_ext (so a "cannot open" message names the usual form).
std::string with_extension(const std::string& base, std::string_view upper_ext);
// Writes data to a temporary file beside path, flushes it to disk and renames it over
// path. On failure path is untouched and error says why.
bool atomic_replace(const std::string& path, std::string_view data, std::string& error);

}  // namespace platform
