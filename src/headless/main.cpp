// Placeholder: the headless host (commands and events as JSON lines) comes with the foundation.
int main() { return 0; }
