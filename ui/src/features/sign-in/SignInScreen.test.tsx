import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../test/mock-bridge';
import { SignInScreen } from './SignInScreen';
import { validateSignIn, type SignInFields } from './validation';

let mock: MockBridge;

beforeEach(() => {
  mock = installMockBridge();
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  vi.restoreAllMocks();
});

const OK = { status: 'ok', message: null, error_code: null, session: null, devices: [], registered: false };

function fill(label: string, value: string) {
  fireEvent.change(screen.getByLabelText(label), { target: { value } });
}

async function submit() {
  await act(async () => {
    fireEvent.submit(document.querySelector('.signin-form')!);
  });
}

describe('validateSignIn', () => {
  const base: SignInFields = { email: 'a@b.c', password: 'secret123', confirmation: 'secret123', firstName: 'Ann', lastName: '' };
  it.each([
    ['signin', { email: '   ' }, 'Enter your email and password.'],
    ['signin', { password: '' }, 'Enter your email and password.'],
    ['signin', { password: 'short' }, null],
    ['register', { email: '', firstName: '' }, 'Enter your email and password.'],
    ['register', { firstName: '  ' }, 'Enter your first name.'],
    ['register', { firstName: '', password: 'x' }, 'Enter your first name.'],
    ['register', { password: 'seven77', confirmation: 'seven77' }, 'Password must be at least 8 characters.'],
    ['register', { password: 'eight888', confirmation: 'other888' }, 'Passwords do not match.'],
    // Eight characters, each outside the UTF-16 basic plane.
    ['register', { password: '🎞🎞🎞🎞🎞🎞🎞🎞', confirmation: '🎞🎞🎞🎞🎞🎞🎞🎞' }, null],
    ['register', { lastName: '' }, null],
  ] as const)('%s with %j gives %s', (mode, over, expected) => {
    expect(validateSignIn(mode, { ...base, ...over })).toBe(expected);
  });
});

describe('SignInScreen', () => {
  it('shows the notice and sends nothing when a check fails', async () => {
    render(<SignInScreen notice="You were signed out. Please sign in again." onSignedIn={() => {}} />);
    expect(screen.getByText('Sign in to Kelvra')).toBeTruthy();
    expect(document.querySelector('.signin-notice')!.textContent).toBe('You were signed out. Please sign in again.');
    fill('Email', '   ');
    fill('Password', 'pw');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe('Enter your email and password.');
    expect(mock.calls).toEqual([]);
  });

  it('sends the fields exactly as typed and reports success', async () => {
    mock.on('account_login', () => OK);
    const onSignedIn = vi.fn();
    render(<SignInScreen notice={null} onSignedIn={onSignedIn} />);
    // An e-mail input drops blanks at the ends of its value itself; the rest
    // goes as typed, case included, and the password keeps its blanks.
    fill('Email', 'Ann@Example.com');
    fill('Password', ' pass word ');
    await submit();
    expect(mock.callsOf('account_login')).toEqual([{ email: 'Ann@Example.com', password: ' pass word ' }]);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ ...OK, status: 'error', message: null }, 'Sign-in failed. Please try again.'],
    [{ ...OK, status: 'error', message: 'Wrong e-mail or password' }, 'Wrong e-mail or password'],
  ])('shows a refusal: %j', async (reply, text) => {
    mock.on('account_login', () => reply);
    const onSignedIn = vi.fn();
    render(<SignInScreen notice={null} onSignedIn={onSignedIn} />);
    fill('Email', 'a@b.c');
    fill('Password', 'pw');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe(text);
    expect(onSignedIn).not.toHaveBeenCalled();
    expect((screen.getByRole('button', { name: 'Sign in' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows a rejected call in its own words', async () => {
    mock.on('account_login', () => {
      throw 'Network error: connection refused';
    });
    render(<SignInScreen notice={null} onSignedIn={() => {}} />);
    fill('Email', 'a@b.c');
    fill('Password', 'pw');
    await submit();
    expect(screen.getByRole('alert').textContent).toBe('Network error: connection refused');
  });

  it('labels the button while busy and ignores a second submit', async () => {
    let answer!: (v: unknown) => void;
    mock.on('account_login', () => new Promise((r) => (answer = r)));
    render(<SignInScreen notice={null} onSignedIn={() => {}} />);
    fill('Email', 'a@b.c');
    fill('Password', 'pw');
    await submit();
    const button = document.querySelector('.signin-btn--block') as HTMLButtonElement;
    expect(button.textContent).toBe('Signing in…');
    expect(button.disabled).toBe(true);
    await submit();
    expect(mock.callsOf('account_login')).toHaveLength(1);
    await act(async () => answer(OK));
  });

  it('registers with the names, keeps typed fields across the switch and clears the error', async () => {
    mock.on('account_register', () => OK);
    const onSignedIn = vi.fn();
    render(<SignInScreen notice={null} onSignedIn={onSignedIn} />);
    fill('Email', 'new@example.com');
    await submit();
    expect(screen.queryByRole('alert')).not.toBeNull();
    fireEvent.click(screen.getByText('Create an account'));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Create your Kelvra account')).toBeTruthy();
    expect((screen.getByLabelText('Email') as HTMLInputElement).value).toBe('new@example.com');
    expect(screen.getByLabelText('Password').getAttribute('placeholder')).toBe('At least 8 characters');
    expect(document.activeElement).toBe(screen.getByLabelText('First name'));
    fill('First name', ' Ann ');
    fill('Last name', '');
    fill('Password', 'longenough');
    fill('Confirm password', 'longenough');
    await submit();
    expect(mock.callsOf('account_register')).toEqual([
      { email: 'new@example.com', password: 'longenough', firstName: ' Ann ', lastName: '' },
    ]);
    expect(onSignedIn).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Sign in'));
    expect(screen.getByLabelText('Password').getAttribute('placeholder')).toBe('••••••••');
  });

  it('keeps the typed password and confirmation out of the markup, also across the switch', async () => {
    mock.on('account_register', () => OK);
    render(<SignInScreen notice={null} onSignedIn={() => {}} />);
    fireEvent.click(screen.getByText('Create an account'));
    fill('Email', 'new@example.com');
    fill('First name', 'Ann');
    fill('Password', 'hunter2hunter2');
    fill('Confirm password', 'hunter2hunter2');
    const markup = () => document.body.innerHTML;
    expect(markup()).not.toContain('hunter2');
    expect(document.querySelector('[value]:is([name="password"], [name="confirmation"])')).toBeNull();
    // The confirmation goes and comes back with the register form, and shows what was typed.
    fireEvent.click(screen.getByText('Sign in'));
    fireEvent.click(screen.getByText('Create an account'));
    expect((screen.getByLabelText('Confirm password') as HTMLInputElement).value).toBe('hunter2hunter2');
    expect(markup()).not.toContain('hunter2');
    await submit();
    expect(mock.callsOf('account_register')).toEqual([
      { email: 'new@example.com', password: 'hunter2hunter2', firstName: 'Ann', lastName: '' },
    ]);
  });

  it('opens the web sign-in page for a forgotten password', async () => {
    mock.on('plugin:opener|open_url', () => null);
    render(<SignInScreen notice={null} onSignedIn={() => {}} />);
    await act(async () => {
      fireEvent.click(screen.getByText('Forgot password?'));
    });
    expect(mock.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://kelvra.app/login' }]);
  });
});
