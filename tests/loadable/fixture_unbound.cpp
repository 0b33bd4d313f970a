// A loadable library that calls a function no library defines.

extern "C" int pelunox_fixture_nowhere();

extern "C" int pelunox_fixture_answer() { return pelunox_fixture_nowhere(); }
