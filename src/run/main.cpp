// Natalix: the monthly birthday run of a TriBBS system. Takes no arguments.
#include "host/Console.h"
#include "run/Run.h"

int main() {
    host::StartConsole();
    run::RunNatalix();
}
