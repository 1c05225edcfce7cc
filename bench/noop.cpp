// The baseline for the command-line modes: a C++ program that does nothing.
int main() {
    return 0;
}
