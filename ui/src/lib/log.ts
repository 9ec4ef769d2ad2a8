// Helpers that send the screens' diagnostics to the run's debug log. They
// never reject: a failure goes to the console only, so a broken log can't
// break a screen.
import { invokeCommand } from './bridge';

async function quietly(name: string, args: object, consoleText: string): Promise<void> {
  try {
    await invokeCommand(name, args);
  } catch (error) {
    console.error(consoleText, error);
  }
}

export function logDebug(message: string): Promise<void> {
  return quietly('debug_log', { message }, 'Debug log failed:');
}

export function logError(component: string, error: string): Promise<void> {
  return quietly('debug_log_error', { component, error }, 'Debug error log failed:');
}

export function logWarning(warning: string): Promise<void> {
  return quietly('debug_log_warning', { warning }, 'Debug warning log failed:');
}

export function logInfo(component: string, info: string): Promise<void> {
  return quietly('debug_log_info', { component, info }, 'Debug info log failed:');
}

export function clearDebugLogs(message: string): Promise<void> {
  return quietly('clear_debug_logs_with_message', { message }, 'Clear debug logs with message failed:');
}

export function reportError(component: string, error: unknown): Promise<void> {
  const text = `${component}: ${error instanceof Error ? error.message : String(error)}`;
  console.error(text);
  return logError(component, text);
}

export function reportWarning(component: string, message: string): Promise<void> {
  const text = `${component}: ${message}`;
  console.warn(text);
  return logWarning(text);
}

export function reportInfo(component: string, message: string): Promise<void> {
  const text = `${component}: ${message}`;
  console.log(text);
  return logInfo(component, text);
}
