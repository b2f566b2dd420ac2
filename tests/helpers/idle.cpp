// Runs until killed; copied under product names for process tests.
#include <unistd.h>

int main() {
    for (;;) {
        pause();
    }
}
