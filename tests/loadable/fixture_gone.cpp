// A system library stand-in that is not on the loader's path at run time.

extern "C" int pelunox_fixture_gone_value() { return 7; }
