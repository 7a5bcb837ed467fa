#pragma once
// Leaves a function out of the fuzzers' coverage instrumentation (clang
// builds them). For loops that no input steers, a checksum or a hash: the
// comparison reports the instrumentation adds to every round give the fuzzer
// nothing to follow and were much of the targets' time.
#if defined(__clang__)
#define QZISP_NO_FUZZ_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define QZISP_NO_FUZZ_COVERAGE
#endif
