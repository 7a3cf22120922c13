/* Builds as plain C against the public header and links the shared library, so that the
 * header stays valid C and every declared function has a definition. */
#include <stdio.h>
#include <string.h>

#include "tessary/ffi.h"

int main(void) {
  char* ids = tessary_extract_youtube_ids("https://youtu.be/kCc8FmEb1nY");
  int ok = ids != NULL && strcmp(ids, "[\"kCc8FmEb1nY\"]") == 0;
  tessary_free(ids);
  ok = ok && tessary_norm(NULL) == NULL && strstr(tessary_last_error(), "NULL") != NULL;
  ok = ok && strcmp(tessary_version(), "0.72.0") == 0;
  {
    char* docs = tessary_bundled_seed_docs();
    tessary_index* index = docs ? tessary_index_from_docs(docs) : NULL;
    char* hits = index ? tessary_index_sparse(index, "Landauer", 1) : NULL;
    ok = ok && hits != NULL && strcmp(hits, "[\"seed-landauer-bound\"]") == 0;
    tessary_free(hits);
    tessary_index_free(index);
    tessary_free(docs);
  }
  {
    tessary_store* store = tessary_store_memory(8);
    char* stats = store ? tessary_store_stats(store) : NULL;
    ok = ok && stats != NULL && strstr(stats, "\"ideas\":0") != NULL;
    tessary_free(stats);
    tessary_store_close(store);
  }
  if (!ok) fprintf(stderr, "C client check failed: %s\n", tessary_last_error());
  return ok ? 0 : 1;
}
