// The floor of a launch: a program linking what the host program links,
// its libraries loaded and their load hooks run, that does nothing else.
int main() { return 0; }
