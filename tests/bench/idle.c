// Runs until killed; copied under product and other names for the process scan.
#include <unistd.h>

int main(void) {
    for (;;) {
        pause();
    }
}
