#pragma once
// The floor responder of the protocol benchmarks (bench/floor.cpp).

namespace pelloria::bench {

// `pelloria_bench --floor ROOT [--write] FILE...`: answers each request line until end of input.
int serve_floor(int argc, char** argv);

}  // namespace pelloria::bench
