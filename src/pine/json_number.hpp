#pragma once

// The number reader of the engine library's JSON.parse, in place of the C library's strtod (the library is built
// with strtod renamed to this). glibc's strtod reads every number through its multi-precision road, a few hundred
// instructions even for "100.46", and takes its decimal point from the C locale: once the window's toolkit had
// switched that to the user's, a comma locale read "100.46" as 100. This reads the same text to the same, correctly
// rounded double, always with '.' as the decimal point.
extern "C" double velmora_qjs_strtod(const char* text, char** end) noexcept;
