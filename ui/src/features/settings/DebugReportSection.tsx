// The Generate Debug Report section: the user describes the issue, and the
// back end writes a report and says where.
import { useState } from 'react';
import { generateDebugReport } from '../../lib/commands';
import type { Notify } from './settings-dialogs';

export interface DebugReport {
  description: string;
  setDescription: (text: string) => void;
  generating: boolean;
  generate: () => Promise<void>;
}

export function useDebugReport(notify: Notify): DebugReport {
  const [description, setDescription] = useState('');
  const [generating, setGenerating] = useState(false);
  return {
    description,
    setDescription,
    generating,
    generate: async () => {
      if (!description.trim()) {
        notify('warning', 'Please enter a description of the issue');
        return;
      }
      setGenerating(true);
      try {
        const path = await generateDebugReport(description);
        setDescription('');
        notify('success', `Debug report generated successfully at: ${path}`);
      } catch (error) {
        console.error('Failed to generate debug report:', error);
        notify('error', 'Failed to generate debug report.');
      } finally {
        setGenerating(false);
      }
    },
  };
}

export function DebugReportSection({ report }: { report: DebugReport }) {
  return (
    <section className="settings-section" id="settings-debug-report">
      <h3>Generate Debug Report</h3>
      <p>Create a comprehensive debug report to help troubleshoot issues</p>
      <label className="settings-field">
        Issue Description
        <textarea
          value={report.description}
          placeholder="Describe the issue you're experiencing..."
          onChange={(e) => report.setDescription(e.target.value)}
        />
      </label>
      <button
        type="button"
        className="settings-btn settings-btn--purple"
        disabled={report.generating}
        onClick={() => void report.generate()}
      >
        {report.generating ? 'Generating...' : 'Generate Report'}
      </button>
    </section>
  );
}
