/* The fixture lists that write_fixtures.cpp writes. */
#pragma once

typedef struct {
  char name[64];
  char file[64];
  long offset;
  int colorDepth;
  int coded;
} PictureCase;

typedef struct {
  char name[64];
  char file[64];
  int code;
  int allocates; /* the variables are set to null, rather than left alone */
} BrokenCase;

/* The cases of pictures.txt and broken.txt, in an array the caller frees;
 * the count, or 0 (and a failure). */
int ReadPictureCases(PictureCase** cases);
int ReadBrokenCases(BrokenCase** cases);
