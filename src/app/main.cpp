#include <cstdio>

int main() {
    std::fputs("Shelvarium: the main window is not built yet.\n", stderr);
    return 1;
}
