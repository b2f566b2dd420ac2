// product_standin: stands in for the product's executables (Ziradiv.exe,
// Faultpost.exe, Freshen.exe) in tests and the demo. It carries a version
// resource of its own (product_standin.rc) and runs until it is killed.
#include <unistd.h>

int main() {
    for (;;) {
        ::pause();
    }
}
