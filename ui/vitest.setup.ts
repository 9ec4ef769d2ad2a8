// Loaded before every page test file.
import { configure } from '@testing-library/react';

// waitFor and the findBy queries bound a hang, not a speed.
configure({ asyncUtilTimeout: 30_000 });
