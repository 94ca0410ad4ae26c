/* An ordinary C library. `exercise` may be called once for each load, and needs a folder to write in. */

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "check.h"

enum { kWorkers = 4, kRounds = 1000 };

/* 1 once the constructor has registered the exit handler. It also serves as a divisor in
   text_and_numbers, so `exercise` checks it first. */
static int constructed;
static _Thread_local int own = 7;

static void say_goodbye(void) { puts("runtime_c: atexit"); }

__attribute__((constructor)) static void construct(void) { constructed = atexit(say_goodbye) == 0; }
__attribute__((destructor)) static void destruct(void) { puts("runtime_c: destructor"); }

/* The difference cannot overflow for the values sorted here, 1 to 3. */
static int compare(const void* one, const void* other) { return *(const int*)one - *(const int*)other; }

static int text_and_numbers(void) {
  char* copy = strdup("Pi=3.25 99999999999");
  CHECK(copy != NULL && isupper(copy[0]));
  char* rest = NULL;
  const double value = strtod(strchr(copy, '=') + 1, &rest);
  errno = 0;
  /* A long has 32 bits here, so 99999999999 is cut to the largest one. errno is cleared first
     because strtol leaves it alone on success. */
  CHECK(strtol(rest, NULL, 10) == 2147483647 && errno == ERANGE);
  /* `rest` points into `copy`, so this must come before the free. */
  const long long big = atoll(rest);
  free(copy);

  char line[64];
  /* With `value` 3.25 these are 2 to the 10th, the sine of 0, and 99999999999 / 1 / 9, which needs
     64 bits. */
  snprintf(line, sizeof line, "%.1f %.1f %lld", pow(value - 1.25, 10), sinf(value - 3.25),
           big / constructed / 9);
  CHECK(strcmp(line, "1024.0 0.0 11111111111") == 0);

  int items[3];
  CHECK(sscanf("3 1 2", "%d %d %d", &items[0], &items[1], &items[2]) == 3);
  qsort(items, 3, sizeof *items, compare);
  CHECK(items[0] == 1 && items[2] == 3);

  /* One day and one hour after the epoch. */
  const time_t moment = 86400 + 3600;
  struct tm date;
  strftime(line, sizeof line, "%F %R", gmtime_r(&moment, &date));
  CHECK(strcmp(line, "1970-01-02 01:00") == 0);
  return 0;
}

static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static pthread_key_t key;
/* These are never reset, so a second call in the same load would fail: `total` would reach 8000,
   not 4000. */
static int arrived, total, keys_made, values_released;

/* Atomic, because the threads run this as they end, without holding the mutex. */
static void release_value(void* value) { __atomic_add_fetch((int*)value, 1, __ATOMIC_RELAXED); }
static void make_key(void) { keys_made += pthread_key_create(&key, release_value) == 0; }

static void* work(void* number) {
  pthread_once(&once, make_key);
  /* A key's destructor runs only for a value that is not null; the address of the counter serves
     as one and tells release_value what to count. */
  pthread_setspecific(key, &values_released);
  own += (int)number;

  /* Holds every worker until all four have arrived, so that they are alive together and compete
     for the mutex below. The wait is in a loop because a thread also wakes for earlier arrivals,
     or for no reason. */
  pthread_mutex_lock(&mutex);
  ++arrived;
  pthread_cond_broadcast(&changed);
  while (arrived < kWorkers) pthread_cond_wait(&changed, &mutex);
  pthread_mutex_unlock(&mutex);

  for (int round = 0; round < kRounds; ++round) {
    pthread_mutex_lock(&mutex);
    ++total;
    pthread_mutex_unlock(&mutex);
  }
  /* The first worker leaves through pthread_exit and the others by returning; pthread_join must
     deliver the result either way. */
  if (number == 0) pthread_exit((void*)own);
  return (void*)own;
}

static int threads(void) {
  pthread_t workers[kWorkers];
  for (int i = 0; i < kWorkers; ++i) CHECK(pthread_create(&workers[i], NULL, work, (void*)i) == 0);
  for (int i = 0; i < kWorkers; ++i) {
    void* result = NULL;
    CHECK(pthread_join(workers[i], &result) == 0 && (int)result == 7 + i);
  }
  /* The workers changed only their own copies of `own`, so the caller's is still 7. The counters
     can be read without the mutex because the workers have been joined. */
  CHECK(own == 7 && total == kWorkers * kRounds && keys_made == 1 && values_released == kWorkers);
  CHECK(pthread_join(workers[0], NULL) == ESRCH && pthread_join(pthread_self(), NULL) == EDEADLK);
  CHECK(pthread_key_delete(key) == 0);
  return 0;
}

/* The timed calls take a moment, not a duration. The carry goes into the seconds before the
   remainder drops it: 999500000 ns becomes 1000500000, which is one second more and 500000 ns. */
static struct timespec in_a_millisecond(void) {
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_nsec += 1000000;
  deadline.tv_sec += deadline.tv_nsec / 1000000000;
  deadline.tv_nsec %= 1000000000;
  return deadline;
}

/* Answers 0 if all three calls succeed, and stops at the first that fails. */
static int make_mutex(pthread_mutex_t* made, int type) {
  pthread_mutexattr_t attr;
  return pthread_mutexattr_init(&attr) || pthread_mutexattr_settype(&attr, type) ||
         pthread_mutex_init(made, &attr);
}

static int refusals(void) {
  /* The first timed wait lets this pass, so the later timed calls meet a deadline that is already
     over and need not wait. */
  const struct timespec deadline = in_a_millisecond();
  pthread_mutex_t lock;
  CHECK(make_mutex(&lock, PTHREAD_MUTEX_RECURSIVE) == 0);
  CHECK(pthread_mutex_lock(&lock) == 0 && pthread_mutex_trylock(&lock) == 0);
  /* The mutex is locked twice here, and the wait must give back both levels: after one unlock it
     is still busy, after the second it is free, and a third is refused. */
  CHECK(pthread_cond_timedwait(&changed, &lock, &deadline) == ETIMEDOUT);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  CHECK(now.tv_sec > deadline.tv_sec || now.tv_nsec >= deadline.tv_nsec);
  CHECK(pthread_mutex_unlock(&lock) == 0 && pthread_mutex_destroy(&lock) == EBUSY);
  CHECK(pthread_mutex_unlock(&lock) == 0 && pthread_mutex_unlock(&lock) == EPERM);

  CHECK(make_mutex(&lock, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_lock(&lock) == 0);
  /* One more lock reaches UINT32_MAX. Further ones must be refused without wrapping the depth to
     0, which would make a held mutex look free. */
  lock.depth = UINT32_MAX - 1; /* as if locked all but once more */
  CHECK(pthread_mutex_lock(&lock) == 0 && pthread_mutex_lock(&lock) == EAGAIN);
  CHECK(pthread_mutex_trylock(&lock) == EAGAIN && pthread_mutex_timedlock(&lock, &deadline) == EAGAIN);
  CHECK(lock.depth == UINT32_MAX);
  /* Back to a single level, so that one unlock frees it. */
  lock.depth = 1;
  CHECK(pthread_mutex_unlock(&lock) == 0 && pthread_mutex_unlock(&lock) == EPERM);

  CHECK(make_mutex(&lock, PTHREAD_MUTEX_ERRORCHECK) == 0);
  CHECK(pthread_mutex_lock(&lock) == 0 && pthread_mutex_lock(&lock) == EDEADLK);
  CHECK(make_mutex(&lock, PTHREAD_MUTEX_NORMAL) == 0);
  /* A plain second lock would block this thread forever, so only the calls that can give up are
     tried. */
  CHECK(pthread_mutex_trylock(&lock) == 0 && pthread_mutex_trylock(&lock) == EBUSY);
  CHECK(pthread_mutex_timedlock(&lock, &deadline) == ETIMEDOUT);

  sem_t sem;
  CHECK(sem_init(&sem, 0, 1) == 0 && sem_wait(&sem) == 0);
  CHECK(sem_trywait(&sem) == -1 && errno == EAGAIN);
  CHECK(sem_timedwait(&sem, &deadline) == -1 && errno == ETIMEDOUT);
  CHECK(sem_timedwait(&sem, &(struct timespec){0, -1}) == -1 && errno == EINVAL);
  /* A semaphore that can be taken at once is taken, even though the deadline has passed. */
  CHECK(sem_post(&sem) == 0 && sem_timedwait(&sem, &deadline) == 0);
  return 0;
}

/* A folder that cannot be opened or closed counts as not listing the name. */
static int is_listed(const char* path, const char* name) {
  DIR* folder = opendir(path);
  if (folder == NULL) return 0;
  int found = 0;
  for (const struct dirent* entry; (entry = readdir(folder)) != NULL;)
    found |= strcmp(entry->d_name, name) == 0;
  return closedir(folder) == 0 && found;
}

static int files(void) {
  /* Fails if an earlier run stopped halfway and left the folder behind. */
  CHECK(mkdir("runtime_c", 0700) == 0);
  FILE* stream = fopen("runtime_c/notes", "w");
  /* "12 lines" and the newline make 9 characters. fclose writes them out, so that stat sees the
     full size. */
  CHECK(stream != NULL && fprintf(stream, "%d lines\n", 12) == 9 && fclose(stream) == 0);

  struct stat facts;
  CHECK(stat("runtime_c/notes", &facts) == 0 && S_ISREG(facts.st_mode) && facts.st_size == 9);
  CHECK(is_listed("runtime_c", "notes"));

  char word[8] = "";
  const int fd = open("runtime_c/notes", O_RDONLY);
  /* Six back from the end of 9 is offset 3, just after "12 ". The 5 bytes read get their
     terminator from the zeros already in `word`. */
  CHECK(fd >= 0 && lseek(fd, -6, SEEK_END) == 3 && read(fd, word, 5) == 5 && close(fd) == 0);
  CHECK(strcmp(word, "lines") == 0);
  /* The file goes first, since rmdir takes only an empty folder. */
  CHECK(unlink("runtime_c/notes") == 0 && rmdir("runtime_c") == 0 && fopen("runtime_c/notes", "r") == NULL);
  return 0;
}

int exercise(void) {
  CHECK(constructed);
  CHECK_ALL(text_and_numbers());
  CHECK_ALL(threads());
  CHECK_ALL(refusals());
  CHECK_ALL(files());
  printf("runtime_c: %d%% passed\n", 100);
  return 0;
}
