/* Uses the fd of its one handle as its input says, a letter for each step, and writes each step's result to
 * its output: m maps the first page, u unmaps it, g takes a reference with the physical address, p puts it.
 */
#include <kandrel/mmap.h>
#include <kandrel/remote.h>
#include <kandrel/skeleton.h>
#include <kandrel/status.h>

enum { kPage = 4096 };

static int32_t take_step(char step, int fd, void** mapping) {
  uint64_t physical = 0;
  switch (step) {
    case 'm':
      *mapping = ZEB_mmap(0, kPage, ZEB_PROT_READ, 0, fd, 0);
      return *mapping == ZEB_MAP_FAILED ? -1 : OBU_SUCCESS;
    case 'u':
      return ZEB_munmap(*mapping, kPage);
    case 'g':
      return ZEB_mmap_get(fd, 0, &physical);
    case 'p':
      return ZEB_mmap_put(fd);
    default:
      return OBU_EBADARG;
  }
}

SKEL_VERSION(fd_steps_skel_handle_invoke);

int32_t fd_steps_skel_handle_invoke(uint64_t h, uint32_t sc, remote_arg* pra) {
  (void)h;
  if (sc == REMOTE_SC_OPEN || sc == REMOTE_SC_CLOSE) return OBU_SUCCESS;
  if (sc != REMOTE_SC(2, 1, 1, 1, 0) || pra[1].buf.len != pra[0].buf.len * sizeof(int32_t))
    return OBU_EBADARG;
  const char* steps = pra[0].buf.pv;
  int32_t* results = pra[1].buf.pv;
  void* mapping = 0;
  for (uint32_t i = 0; i < pra[0].buf.len; ++i) results[i] = take_step(steps[i], pra[2].dma.fd, &mapping);
  return OBU_SUCCESS;
}
