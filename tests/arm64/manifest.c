/*
 * Parses the fixture lists into heap arrays that grow by one element for each line accepted. A
 * line whose fields do not parse is reported and skipped, so the returned count covers just the
 * cases stored. Both readers open their list through OpenList, and a list that cannot be opened
 * leaves *cases null.
 */
#include "manifest.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host.h"

static FILE* OpenList(const char* name) {
  FILE* list = fopen(FixturePath(name), "r");
  CHECK(list != NULL, "cannot open %s", FixturePath(name));
  return list;
}

int ReadPictureCases(PictureCase** cases) {
  *cases = NULL;
  FILE* list = OpenList("pictures.txt");
  if (list == NULL) return 0;
  int count = 0;
  char line[256];
  PictureCase c;
  while (fgets(line, sizeof line, list) != NULL) {
    /* A width of 63 leaves room for the terminator in the 64-byte fields. */
    if (sscanf(line, "%63s %63s %ld %d %d", c.name, c.file, &c.offset, &c.colorDepth, &c.coded) !=
        5) {
      CHECK(0, "pictures.txt: a line I cannot read: %s", line);
      continue;
    }
    *cases = realloc(*cases, sizeof c * (size_t)(count + 1));
    (*cases)[count++] = c;
  }
  fclose(list);
  return count;
}

int ReadBrokenCases(BrokenCase** cases) {
  *cases = NULL;
  FILE* list = OpenList("broken.txt");
  if (list == NULL) return 0;
  int count = 0;
  char line[256];
  char after[16];
  BrokenCase c;
  while (fgets(line, sizeof line, list) != NULL) {
    if (sscanf(line, "%63s %63s %d %15s", c.name, c.file, &c.code, after) != 4) {
      CHECK(0, "broken.txt: a line I cannot read: %s", line);
      continue;
    }
    /* The fourth word "null" gives 1, and another word gives 0. */
    c.allocates = strcmp(after, "null") == 0;
    *cases = realloc(*cases, sizeof c * (size_t)(count + 1));
    (*cases)[count++] = c;
  }
  fclose(list);
  return count;
}
