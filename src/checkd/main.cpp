#include "checkd/server/CheckServer.h"

int main(int argc, char** argv) {
  return kestrune::CheckdMain(argc, argv);
}
