// Descriptors 0 to 2 open before a program opens any file: started with
// one of them closed, its first file would take that descriptor, and the
// messages meant for the terminal would land in it (a pattern file taking
// descriptor 1 would get the count lines).
#ifndef DAZIZER_BASE_STANDARD_DESCRIPTORS_H_
#define DAZIZER_BASE_STANDARD_DESCRIPTORS_H_

// Opens /dev/null on each of descriptors 0 to 2 that is closed.
void KeepStandardDescriptorsOpen();

#endif  // DAZIZER_BASE_STANDARD_DESCRIPTORS_H_
