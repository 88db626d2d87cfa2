#include <cstdio>

int main(int, char **)
{
    std::fputs("quorl: the desktop app is not built yet; only its libraries and tests are.\n", stderr);
    return 0;
}
