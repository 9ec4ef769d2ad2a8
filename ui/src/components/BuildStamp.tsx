// The version corner of the window. The build date and commit come from the
// page build; the version from the back end, which also goes into the title.
import { useEffect, useState } from 'react';
import { getAppVersion, setWindowTitle } from '../lib/commands';

export const BUILD_INFO: string = __BUILD_INFO__;
export const PRODUCT_NAME = 'Kelvra Lightroom Plugin';

export function buildStampText(version: string | null): string {
  return version ? `v${version} · ${BUILD_INFO}` : BUILD_INFO;
}

export function BuildStamp() {
  const [version, setVersion] = useState<string | null>(null);

  useEffect(() => {
    let mounted = true;
    getAppVersion()
      .then((v) => {
        if (!mounted) return;
        setVersion(v);
        setWindowTitle(`${PRODUCT_NAME} ${v}`).catch(() => {});
      })
      .catch(() => {});
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <div id="build-stamp" title="Version · build date · commit">
      {buildStampText(version)}
    </div>
  );
}
