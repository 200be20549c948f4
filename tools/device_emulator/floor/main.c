/* cadro-bus-floor SOCKET OPEN_REQUEST CLOSE_OP BODIES_FILE [UNTIMED [OPEN_WAIT_MS]]
 * The benchmarks' floor client as a program (for benchmarks written in python): sends the
 * request bodies of BODIES_FILE, one JSON object a line, as bus_floor_replay does and prints
 * one JSON line with the counts and the times. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bus_floor.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: cadro-bus-floor SOCKET OPEN_REQUEST CLOSE_OP BODIES_FILE [UNTIMED [OPEN_WAIT_MS]]\n");
    return 2;
  }
  FILE* file = fopen(argv[4], "r");
  if (file == NULL) {
    perror(argv[4]);
    return 1;
  }
  size_t count = 0, capacity = 1024;
  char** bodies = malloc(capacity * sizeof *bodies);
  char* line = NULL;
  size_t line_capacity = 0;
  ssize_t n;
  while (bodies != NULL && (n = getline(&line, &line_capacity, file)) > 0) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    if (n == 0) continue;
    if (count == capacity) {
      capacity *= 2;
      char** grown = realloc(bodies, capacity * sizeof *bodies);
      if (grown == NULL) break;
      bodies = grown;
    }
    bodies[count++] = strdup(line);
  }
  free(line);
  fclose(file);
  if (bodies == NULL) return 1;
  const size_t untimed = argc > 5 ? strtoul(argv[5], NULL, 10) : 0;
  const int open_wait_ms = argc > 6 ? atoi(argv[6]) : 10000;
  struct bus_floor_run run;
  char error[300] = "";
  int status = bus_floor_replay(argv[1], argv[2], open_wait_ms, argv[3], (const char* const*)bodies, count, untimed, &run,
                                error, sizeof error);
  for (size_t i = 0; i < count; ++i) free(bodies[i]);
  free(bodies);
  if (status != 0) {
    fprintf(stderr, "cadro-bus-floor: %s\n", error);
    return 1;
  }
  printf("{\"requests\":%zu,\"ok\":%zu,\"stalled\":%zu,\"failed\":%zu,\"events\":%zu,\"span_s\":%.6f,\"total_s\":%.6f}\n",
         run.requests, run.ok, run.stalled, run.failed, run.events, run.span_s, run.total_s);
  return 0;
}
