#include <cstdio>
#include <cstring>

// The command line arrives with the headless export; until then the program only names itself.
int main(int argc, char **argv)
{
  if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
    fprintf(stderr, "usage: pk [options] foo.pk ...\n");
    return 0;
  }
  fprintf(stderr, "pk: the command line is not built yet\n");
  return 2;
}
