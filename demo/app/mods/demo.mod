Placeholder for a module of the demo.
