#ifndef VAZIVEDEREZIV_EXPORT_H_
#define VAZIVEDEREZIV_EXPORT_H_

// The library is built with hidden visibility; only what carries VAZ_EXPORT
// is part of its interface.
#define VAZ_EXPORT __attribute__((visibility("default")))

#endif  // VAZIVEDEREZIV_EXPORT_H_
