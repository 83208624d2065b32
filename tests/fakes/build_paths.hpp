// Where the tests find the programs and files of this build. The definitions are written by the build
// (build_paths.cpp in the build tree), so that no absolute path stands on a compile line and the units of a
// checkout in another folder come from the compiler cache.
#pragma once

namespace velmora::fakes::build_paths {

extern const char* const cli;               // velmora-cli
extern const char* const fake_maker;        // velmora-fake-maker
extern const char* const fake_fixtures;     // tests/fakes/fixtures
extern const char* const pine_test_engine;  // the Pine engine joined with the built-ins' test definitions
extern const char* const pine_corpus;       // tests/pine/corpus/compile.json
extern const char* const pine_run_corpus;   // tests/pine/corpus/run.json

}  // namespace velmora::fakes::build_paths
