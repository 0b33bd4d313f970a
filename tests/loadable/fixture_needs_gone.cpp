// A loadable library that links a library missing at run time.

extern "C" int pelunox_fixture_gone_value();

extern "C" int pelunox_fixture_answer() { return pelunox_fixture_gone_value(); }
