// A way into the review for end-to-end runs only: under WebDriver automation
// the window gets `__KELVRA_TEST__.enterReview(film, camera, lenses)`, which
// hands the root the three steps' results as if the user had completed them.
// Outside automation nothing is installed.
import { useEffect, useRef } from 'react';
import type { CameraStepResult, FilmData, LensesStepResult } from '../../types/wizard';

export type EnterReview = (film: FilmData, camera: CameraStepResult, lenses: LensesStepResult) => void;

declare global {
  interface Window {
    __KELVRA_TEST__?: { enterReview: EnterReview };
  }
}

export function useReviewTestRoute(enter: EnterReview): void {
  const latest = useRef(enter);
  latest.current = enter;
  useEffect(() => {
    if (typeof navigator === 'undefined' || !navigator.webdriver) return;
    window.__KELVRA_TEST__ = { enterReview: (film, camera, lenses) => latest.current(film, camera, lenses) };
    return () => {
      delete window.__KELVRA_TEST__;
    };
  }, []);
}
