// The program's entry point: the framework creates the application object declared here.
