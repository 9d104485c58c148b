/* The floor of the whole-process benchmark: a static program that starts and ends,
   so its time is what exec, the C start-up and exit cost on their own. */
int main(void) { return 0; }
