// Preloaded beside umockdev into a program under test: answers the hidraw ioctls on the
// pseudo-terminals that umockdev serves as /dev/hidrawN, as the kernel's hidraw driver would.
// The units' nodes are listed by tq7-kernel-units in $UMOCKDEV_DIR/tq7-hidraw-nodes, one line
// each: "PTY-PATH VENDOR PRODUCT N" (hexadecimal identifiers, N of hidrawN). Each open of a node
// adds a line to $UMOCKDEV_DIR/tq7-opened-N, so that a test can tell which nodes were opened.
// While $UMOCKDEV_DIR/tq7-fail-write-N exists, the next write on node N fails with EIO (and
// takes the file away), as a write the device did not take.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <sys/ioctl.h>
#include <linux/hidraw.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "ReportDescriptor.h"

static int (*realIoctl) (int, unsigned long, ...);

// The node number + 1 of each descriptor open on a unit's node, so that a write on any other
// descriptor costs nothing more than a look here.
#define TRACKED_FDS 4096
static int nodeOfFd[TRACKED_FDS];

/** Vendor and product of the unit whose node `fd` is; 0 when it is not one of ours. */
static int findUnit (int fd, unsigned* vendor, unsigned* product, int* number)
{
    char link[64], target[256];
    snprintf (link, sizeof link, "/proc/self/fd/%d", fd);

    // Straight to the kernel: umockdev rewrites paths that readlink is given.
    const long length = syscall (SYS_readlink, link, target, sizeof target - 1);
    const char* dir = getenv ("UMOCKDEV_DIR");

    if (length <= 0 || dir == NULL)
        return 0;

    target[length] = 0;

    char listPath[4096];
    snprintf (listPath, sizeof listPath, "%s/tq7-hidraw-nodes", dir);
    FILE* list = fopen (listPath, "re");

    if (list == NULL)
        return 0;

    char path[256];
    int found = 0;

    while (! found && fscanf (list, "%255s %x %x %d", path, vendor, product, number) == 4)
        found = strcmp (path, target) == 0;

    fclose (list);
    return found;
}

int ioctl (int fd, unsigned long request, ...)
{
    va_list args;
    va_start (args, request);
    void* argument = va_arg (args, void*);
    va_end (args);

    if (realIoctl == NULL)
        realIoctl = (int (*) (int, unsigned long, ...)) dlsym (RTLD_NEXT, "ioctl");

    unsigned vendor = 0, product = 0;
    int number = 0;

    if (_IOC_TYPE (request) != 'H' || ! findUnit (fd, &vendor, &product, &number))
        return realIoctl (fd, request, argument);

    if (request == HIDIOCGRDESCSIZE)
    {
        // hidapi asks this first after opening: a hidraw node holds no reports from before it
        // was opened, while the pseudo-terminal would keep what the unit sent meanwhile.
        tcflush (fd, TCIFLUSH);

        char openedPath[4096];
        snprintf (openedPath, sizeof openedPath, "%s/tq7-opened-%d", getenv ("UMOCKDEV_DIR"), number);
        FILE* opened = fopen (openedPath, "ae");
        if (opened != NULL)
        {
            fprintf (opened, "%d\n", (int) getpid());
            fclose (opened);
        }

        if (fd >= 0 && fd < TRACKED_FDS)
            __atomic_store_n (&nodeOfFd[fd], number + 1, __ATOMIC_RELAXED);

        *(int*) argument = (int) sizeof (tq7ReportDescriptor);
        return 0;
    }

    if (request == HIDIOCGRDESC)
    {
        struct hidraw_report_descriptor* descriptor = argument;
        const unsigned size = descriptor->size < sizeof (tq7ReportDescriptor) ? descriptor->size : (unsigned) sizeof (tq7ReportDescriptor);
        memcpy (descriptor->value, tq7ReportDescriptor, size);
        return 0;
    }

    if (request == HIDIOCGRAWINFO)
    {
        struct hidraw_devinfo* info = argument;
        info->bustype = 3;   // BUS_USB
        info->vendor = (__s16) vendor;
        info->product = (__s16) product;
        return 0;
    }

    errno = EINVAL;
    return -1;
}

ssize_t write (int fd, const void* buffer, size_t count)
{
    static ssize_t (*realWrite) (int, const void*, size_t);

    if (realWrite == NULL)
        realWrite = (ssize_t (*) (int, const void*, size_t)) dlsym (RTLD_NEXT, "write");

    const int node = fd >= 0 && fd < TRACKED_FDS ? __atomic_load_n (&nodeOfFd[fd], __ATOMIC_RELAXED) : 0;
    const char* dir = getenv ("UMOCKDEV_DIR");

    if (node > 0 && dir != NULL)
    {
        char failPath[4096];
        snprintf (failPath, sizeof failPath, "%s/tq7-fail-write-%d", dir, node - 1);

        if (unlink (failPath) == 0)
        {
            errno = EIO;
            return -1;
        }
    }

    return realWrite (fd, buffer, count);
}

int close (int fd)
{
    static int (*realClose) (int);

    if (realClose == NULL)
        realClose = (int (*) (int)) dlsym (RTLD_NEXT, "close");

    if (fd >= 0 && fd < TRACKED_FDS)
        __atomic_store_n (&nodeOfFd[fd], 0, __ATOMIC_RELAXED);

    return realClose (fd);
}
