/*
 * The host of the plug-in: it too defines functions with the names of the
 * support library's own, exported to every library it loads (-rdynamic),
 * then loads the plug-in with dlopen(RTLD_LOCAL) and runs it.  The library
 * must answer with its own definitions whatever the host and the plug-in
 * define.
 */
#include <dlfcn.h>
#include <stdio.h>

int string_compare(const char *a, const char *b);
int string_compare(const char *a, const char *b) {
    (void)a;
    (void)b;
    return -1;
}

void *newNode(unsigned long size, int node_type, void *pool);
void *newNode(unsigned long size, int node_type, void *pool) {
    (void)size;
    (void)node_type;
    (void)pool;
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s plugin.so\n", argv[0]);
        return 2;
    }
    void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 2;
    }
    int (*run)(void) = (int (*)(void))dlsym(plugin, "plugin_run");
    if (!run) {
        fprintf(stderr, "dlsym: %s\n", dlerror());
        return 2;
    }
    int failed = run();
    if (failed) fprintf(stderr, "the library reached a same-named definition: check %d\n", failed);
    /* The plug-in stays loaded: the library's node cache lives on in it. */
    return failed ? 1 : 0;
}
