// The program's entry point.
#include "HarbexApp.h"

int main(int argc, char** argv) {
    return HarbexMain(argc, argv);
}
