// The least a preview of many files can cost as a process of its own: list
// the folder and print each path, a block at a time. A C program, so that its
// start is a bare program's (sortivo_bench times it beside sortivo preview).
//
//   sortivo_list_and_print FOLDER
#include <dirent.h>
#include <string.h>
#include <unistd.h>

enum { kBlock = 65536, kMostLine = 8192 };

static char block[kBlock + kMostLine];

static int flush(size_t n) { return n == 0 || write(1, block, n) == (ssize_t)n ? 0 : -1; }

// Copies n bytes (a loop the compiler makes as fast as the library's copy).
static void put(char* to, const char* from, size_t n) {
    for (size_t k = 0; k < n; ++k) to[k] = from[k];
}

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    DIR* d = opendir(argv[1]);
    if (!d) return 1;
    const size_t folder = strlen(argv[1]);
    size_t n = 0;
    for (const struct dirent* e; (e = readdir(d)) != NULL;) {
        if (e->d_name[0] == '.') continue;
        const size_t name = strlen(e->d_name);
        if (folder + name + 2 > kMostLine) continue;
        put(block + n, argv[1], folder);
        block[n + folder] = '/';
        put(block + n + folder + 1, e->d_name, name);
        block[n + folder + 1 + name] = '\n';
        n += folder + name + 2;
        if (n >= kBlock) {
            if (flush(n) != 0) return 1;
            n = 0;
        }
    }
    closedir(d);
    return flush(n) != 0;
}
