// The film and camera steps' accent colours and the width of their list.
export const ACCENT = '#7d7ac9';
export const AMBER = '#fbba4a';
export const SIDEBAR_WIDTH = 320;
