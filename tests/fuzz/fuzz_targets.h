// Fuzz targets: each takes any bytes, runs the real code on them and aborts when a
// property fails. libFuzzer drives them (make fuzz); the seed corpus and the findings
// are replayed by an ordinary test in make test.
#pragma once

#include <cstddef>
#include <cstdint>

int fuzz_korval_definition(const uint8_t* data, size_t size);
int fuzz_korval_stream(const uint8_t* data, size_t size);
int fuzz_pellix_stream(const uint8_t* data, size_t size);
int fuzz_dump_names(const uint8_t* data, size_t size);
int fuzz_description_lines(const uint8_t* data, size_t size);
int fuzz_dump_writer(const uint8_t* data, size_t size);
int fuzz_tossin_packets(const uint8_t* data, size_t size);
