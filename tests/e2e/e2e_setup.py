#!/usr/bin/env python3
""" "Setup" opens from the main menu and its Save closes it and writes the settings back."""
import granolux_e2e as e2e

with e2e.Session() as s:
    weights = {1: 5000, 2: 7500}
    main = s.start_gedge(weights)

    s.key(main, "alt+s")
    setup = s.window("Setup", 20)
    s.check(setup is not None, "Setup opens")
    if setup:
        before = s.registry_text()
        s.key(setup, "alt+s")
        s.check(s.gone("Setup", 20), "Save closes the Setup window")
        stored = s.registry_text()
        # A value keeps the spelling of its name as first stored ("ScalePort").
        s.check(stored != before and '"scaleport"="1"' in stored.lower() and '"LoggingEnabled"="TRUE"' in stored,
                "Save wrote the settings back")
    s.exit_program(main)
