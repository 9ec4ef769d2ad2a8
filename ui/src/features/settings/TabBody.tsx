// The frame of each settings tab: its title with the tab's icon, then its sections.
import type { ReactNode, Ref } from 'react';

/** A tab's body under its title, the tab's icon before it. */
export function TabBody({
  id,
  icon,
  iconClass = 'settings-title-icon',
  title,
  headingRef,
  children,
}: {
  id: string;
  icon: string;
  iconClass?: string;
  title: string;
  /** The heading that takes the focus when the screen comes up. */
  headingRef?: Ref<HTMLHeadingElement>;
  children: ReactNode;
}) {
  return (
    <div className="settings-tab-body" id={id}>
      <h2 ref={headingRef} tabIndex={headingRef ? -1 : undefined} className="settings-tab-title">
        <img src={icon} alt="" className={iconClass} />
        {title}
      </h2>
      {children}
    </div>
  );
}
