/* A shared library without any dns_sd entry point, to stand in for an incompatible client library. */
int kelvoryEmptyLibrary = 0;
