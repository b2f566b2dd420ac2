// The program's main: hands over to the framework at once.
#include "platform/afx/app.h"

int main() {
    AfxWinMain();
}
