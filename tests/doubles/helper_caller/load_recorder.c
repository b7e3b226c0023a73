// A library that leaves "<the path it was loaded from>.loaded" beside itself when it is loaded:
// the network helper's tests put copies of it wherever a loader could be pointed by a variable.
// It is also a valid audit module (LD_AUDIT), which the loader otherwise refuses abruptly.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

__attribute__((constructor)) static void recordLoad(void)
{
    Dl_info info;
    if (!dladdr((void *)&recordLoad, &info) || !info.dli_fname)
        return;
    char marker[4096];
    snprintf(marker, sizeof marker, "%s.loaded", info.dli_fname);
    const int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        close(fd);
}

unsigned int la_version(unsigned int version)
{
    return version;
}
