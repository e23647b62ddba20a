/*
 * Program entry: runs pelloria::main; falling off main returns 0.
 */
#include "server/server.hpp"

int main() {
  pelloria::main();
}
