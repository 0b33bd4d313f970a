// A loadable library with one entry point.

extern "C" int pelunox_fixture_answer() { return 42; }
