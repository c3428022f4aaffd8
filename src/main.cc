// The program: everything else lives in tipwell_core.
#include <malloc.h>

#include "entry.h"
#include "out_of_memory.h"

int main(int argc, char** argv) {
  // Big blocks (a table's text, its parts, the lists of paths) are mapped
  // and handed back as soon as they are freed. By default the C library
  // raises this bound each time such a block is freed, and blocks freed on
  // another thread than the one that made them then stay in its heap:
  // rendering a big table in parts would hold it twice.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // NOLINT(concurrency-mt-unsafe): no thread yet
  tipwell::end_run_when_new_fails();
  return tipwell::run(argc, argv);
}
