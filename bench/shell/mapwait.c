/* mapwait COMMAND...: starts COMMAND and prints the seconds from the start
 * to the first top-level window it maps (a MapNotify on the root window),
 * then ends it. Without a window manager every top-level window is a child
 * of the root, so this is the moment the window is on the screen. */
#include <X11/Xlib.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: mapwait COMMAND...\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "mapwait: no display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const double start = now();
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    const double limit = start + 60.0;
    double mapped = -1.0;
    while (mapped < 0 && now() < limit) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect) {
                mapped = now() - start;
                break;
            }
        }
        if (mapped < 0) usleep(200);
        int status;
        if (mapped < 0 && waitpid(child, &status, WNOHANG) == child) break;
    }
    kill(-child, SIGTERM);
    usleep(200000);
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    if (mapped < 0) {
        fprintf(stderr, "mapwait: no window\n");
        return 1;
    }
    printf("%.6f\n", mapped);
    return 0;
}
