/* tundelay - a link with a fixed one-way delay between two network
 * namespaces, for benchmarks of far-away servers on one machine.
 *
 *   tundelay --near NAME --far NAME --netns PATH --delay-file PATH [--plain]
 *
 * Creates the TUN device --near in this process's network namespace and
 * the TUN device --far in the namespace at PATH (e.g. /run/netns/X), prints
 * "ready" on standard output, and then forwards every packet that leaves
 * one device into the other, holding each for the one-way delay: an integer
 * number of microseconds read from --delay-file at start and again on
 * SIGHUP. The caller gives the devices their addresses and brings them up
 * (bench/netlink.sh does). The devices exist as long as this process runs;
 * it stops on SIGINT or SIGTERM, and when its parent process ends, so a
 * benchmark that dies leaves no link behind.
 *
 * Why it is not a simple read/write pump: such a pump moves one MTU-sized
 * packet per system call and caps near 100 MiB/s, below the servers it is
 * meant to delay. Here both devices run with a virtio-net header and TCP
 * offloads (TUNSETOFFLOAD), so the kernel hands over segments of up to
 * 64 KiB and accepts them back whole; each direction has its own thread, a
 * ring of timestamped packets and batched reads. Packets leave in arrival
 * order, each at arrival + delay; a full ring drops the new packet, as a
 * full router queue would (TCP recovers), and the drops are counted.
 * The devices' MTU stays a real path's (bench/netlink.sh sets 1500): the
 * offloads bring the speed, and TCP keeps the segment size it would have.
 * --plain turns the header and the offloads off: the simple pump, kept to
 * measure what they bring.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

/* One packet as the device hands it over: a 10-byte virtio-net header and
 * up to 64 KiB of IP packet (a whole offloaded segment). */
enum { kSlotBytes = 10 + 65536 + 512 };
/* Packets in flight per direction. At 25 ms one way and 2 GiB/s that is
 * about 50 MiB, some 800 full segments; the rest is room for small ones.
 * Buffers are allocated as the queue first grows, then reused. */
enum { kSlots = 8192 };
/* Packets read in a row before the due ones are sent. */
enum { kBatch = 64 };
/* Longest sleep when nothing is queued, so a stop is never late. */
static const int64_t kIdleNs = 100 * 1000 * 1000;
/* Longest accepted delay: ten seconds. */
static const int64_t kMaxDelayUs = 10 * 1000 * 1000;

/* A queued packet. Its buffer comes from the direction's free stack: the
 * most recently sent buffers are reused first, so a short queue keeps
 * using the same few buffers, already in memory, instead of walking (and
 * faulting in) a large ring; measured, that walk cost a third of the
 * forwarding time. */
struct Packet {
  int64_t due_ns;
  uint32_t length;
  unsigned char* bytes;
};

struct Direction {
  const char* name;
  int in_fd;
  int out_fd;
  struct Packet ring[kSlots];
  size_t head;  /* oldest queued packet */
  size_t count; /* packets queued */
  unsigned char* free_buffers[kSlots];
  size_t free_count;
  atomic_uint_fast64_t forwarded;
  atomic_uint_fast64_t dropped;
  atomic_uint_fast64_t write_errors;
};

static atomic_int_fast64_t g_delay_ns;
static bool g_plain;

static void die(const char* what) {
  fprintf(stderr, "tundelay: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void usage(void) {
  fprintf(stderr,
          "usage: tundelay --near NAME --far NAME --netns PATH --delay-file PATH [--plain]\n"
          "  the delay file holds the one-way delay in microseconds (re-read on SIGHUP)\n");
  exit(64);
}

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Reads the delay file; returns the delay in ns, or -1 when the file does
 * not hold one number of microseconds between 0 and kMaxDelayUs. */
static int64_t read_delay_ns(const char* path) {
  char text[64] = {0};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  char* end = NULL;
  errno = 0;
  long long us = strtoll(text, &end, 10);
  if (errno != 0 || end == text || us < 0 || us > kMaxDelayUs) return -1;
  while (*end == '\n' || *end == ' ') ++end;
  if (*end != '\0') return -1;
  return (int64_t)us * 1000;
}

/* Opens a TUN device named `name` in the calling thread's network
 * namespace, with virtio-net headers and TCP offloads. */
static int open_tun(const char* name) {
  if (strlen(name) >= IFNAMSIZ) {
    errno = ENAMETOOLONG;
    die(name);
  }
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) die("open /dev/net/tun");
  struct ifreq request;
  memset(&request, 0, sizeof request);
  request.ifr_flags = (short)(IFF_TUN | IFF_NO_PI | (g_plain ? 0 : IFF_VNET_HDR));
  memcpy(request.ifr_name, name, strlen(name));
  if (ioctl(fd, TUNSETIFF, &request) != 0) die("TUNSETIFF");
  /* Without offloads the link still works, one MTU-sized packet at a time. */
  unsigned offloads = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
  if (!g_plain && ioctl(fd, TUNSETOFFLOAD, offloads) != 0)
    fprintf(stderr, "tundelay: %s: no TCP offloads (%s); slower link\n", name, strerror(errno));
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) die("O_NONBLOCK");
  return fd;
}

/* Opens the far device inside the namespace at `netns_path`, then returns
 * this thread to the namespace it started in. */
static int open_tun_in(const char* netns_path, const char* name) {
  int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (home < 0) die("open /proc/self/ns/net");
  int far = open(netns_path, O_RDONLY | O_CLOEXEC);
  if (far < 0) die(netns_path);
  if (setns(far, CLONE_NEWNET) != 0) die("setns (far)");
  int fd = open_tun(name);
  if (setns(home, CLONE_NEWNET) != 0) die("setns (home)");
  close(far);
  close(home);
  return fd;
}

static void send_due(struct Direction* d, int64_t now) {
  while (d->count > 0 && d->ring[d->head].due_ns <= now) {
    struct Packet* p = &d->ring[d->head];
    ssize_t n = write(d->out_fd, p->bytes, p->length);
    if (n < 0 && errno == EINTR) continue;
    if (n != (ssize_t)p->length) atomic_fetch_add(&d->write_errors, 1);
    else atomic_fetch_add(&d->forwarded, 1);
    d->free_buffers[d->free_count++] = p->bytes;
    d->head = (d->head + 1) % kSlots;
    --d->count;
  }
}

/* A buffer for the next packet, or NULL when the queue is full or memory
 * is out (the packet is then dropped). */
static unsigned char* take_buffer(struct Direction* d) {
  if (d->count == kSlots) return NULL;
  if (d->free_count > 0) return d->free_buffers[--d->free_count];
  return malloc(kSlotBytes);
}

/* Reads up to kBatch packets that are waiting; each is due one delay after
 * it was read. */
static void receive_batch(struct Direction* d) {
  static __thread unsigned char spill[kSlotBytes];
  for (int i = 0; i < kBatch; ++i) {
    unsigned char* buffer = take_buffer(d);
    unsigned char* into = buffer ? buffer : spill;
    ssize_t n = read(d->in_fd, into, kSlotBytes);
    if (n <= 0) {
      if (buffer) d->free_buffers[d->free_count++] = buffer;
      if (n < 0 && errno == EINTR) continue;
      return; /* EAGAIN: nothing more now */
    }
    if (!buffer) {
      atomic_fetch_add(&d->dropped, 1);
      continue;
    }
    struct Packet* p = &d->ring[(d->head + d->count) % kSlots];
    p->bytes = buffer;
    p->length = (uint32_t)n;
    p->due_ns = now_ns() + atomic_load(&g_delay_ns);
    ++d->count;
  }
}

static void* pump(void* argument) {
  struct Direction* d = argument;
  for (;;) {
    int64_t now = now_ns();
    send_due(d, now);
    int64_t wait = d->count > 0 ? d->ring[d->head].due_ns - now : kIdleNs;
    if (wait < 0) wait = 0;
    struct timespec timeout = {wait / 1000000000, wait % 1000000000};
    struct pollfd p = {d->in_fd, POLLIN, 0};
    int ready = ppoll(&p, 1, &timeout, NULL);
    if (ready < 0 && errno != EINTR) die("ppoll");
    if (ready > 0) {
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        fprintf(stderr, "tundelay: %s: device gone\n", d->name);
        exit(1);
      }
      receive_batch(d);
    }
  }
  return NULL;
}

static void start_direction(struct Direction* d, const char* name, int in_fd, int out_fd) {
  d->name = name;
  d->in_fd = in_fd;
  d->out_fd = out_fd;
  pthread_t thread;
  int rc = pthread_create(&thread, NULL, pump, d);
  if (rc != 0) {
    errno = rc;
    die("pthread_create");
  }
  pthread_detach(thread);
}

static void print_counters(const struct Direction* d) {
  printf("%s: forwarded %llu, dropped %llu, write errors %llu\n", d->name,
         (unsigned long long)atomic_load(&d->forwarded),
         (unsigned long long)atomic_load(&d->dropped),
         (unsigned long long)atomic_load(&d->write_errors));
}

int main(int argc, char** argv) {
  const char *near_name = NULL, *far_name = NULL, *netns = NULL, *delay_file = NULL;
  int argn = argc;
  if (argn > 1 && strcmp(argv[argn - 1], "--plain") == 0) {
    g_plain = true;
    --argn;
  }
  for (int i = 1; i + 1 < argn; i += 2) {
    if (strcmp(argv[i], "--near") == 0) near_name = argv[i + 1];
    else if (strcmp(argv[i], "--far") == 0) far_name = argv[i + 1];
    else if (strcmp(argv[i], "--netns") == 0) netns = argv[i + 1];
    else if (strcmp(argv[i], "--delay-file") == 0) delay_file = argv[i + 1];
    else usage();
  }
  if (argn % 2 == 0 || !near_name || !far_name || !netns || !delay_file) usage();

  /* The link must not outlive the benchmark that made it. */
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) die("PR_SET_PDEATHSIG");
  if (getppid() == 1) return 1; /* the parent is already gone */
  /* Wake-ups to the microsecond, not the default 50 us slack. */
  prctl(PR_SET_TIMERSLACK, 1000UL);
  /* A link forwards on time even when the machine is busy: the pumps (which
   * inherit this) run before ordinary work that waits for the processor,
   * as the kernel's own forwarding would. They sleep whenever no packet is
   * due, so they take only what the traffic needs. Not fatal when refused. */
  if (setpriority(PRIO_PROCESS, 0, -10) != 0)
    fprintf(stderr, "tundelay: cannot raise priority (%s); delays may stretch under load\n",
            strerror(errno));

  int64_t delay = read_delay_ns(delay_file);
  if (delay < 0) {
    fprintf(stderr, "tundelay: %s must hold the one-way delay in microseconds\n", delay_file);
    return 64;
  }
  atomic_store(&g_delay_ns, delay);

  /* Signals go to the main thread only, which waits for them below. */
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  sigaddset(&handled, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &handled, NULL);

  int near_fd = open_tun(near_name);
  int far_fd = open_tun_in(netns, far_name);

  static struct Direction outward, inward;
  start_direction(&outward, "outward", near_fd, far_fd);
  start_direction(&inward, "inward", far_fd, near_fd);
  printf("ready\n");
  fflush(stdout);

  for (;;) {
    int sig = 0;
    if (sigwait(&handled, &sig) != 0) continue;
    if (sig == SIGHUP) {
      int64_t next = read_delay_ns(delay_file);
      if (next >= 0) atomic_store(&g_delay_ns, next);
      printf("delay %lld us\n", (long long)(atomic_load(&g_delay_ns) / 1000));
    } else if (sig == SIGUSR1) {
      print_counters(&outward);
      print_counters(&inward);
    } else {
      print_counters(&outward);
      print_counters(&inward);
      return 0; /* closing the descriptors removes both devices */
    }
    fflush(stdout);
  }
}
