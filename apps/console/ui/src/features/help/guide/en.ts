// The guide in English.
import type { Guide } from "@/features/help/guide/types";

export const EXAMPLE_CODE = "482913";

export const guideEn: Guide = {
  ui: { setupTab: "Set up your lab", teachTab: "Teaching", copy: "Copy", copied: "Copied", draft: null },
  setup: {
    title: "Set up your lab",
    intro:
      "Once, at the start: put PLOVEN Lab on your computer, add the students' computers, and place them where they stand in the room. About 20 minutes for 30 PCs.",
    needTitle: "What you need",
    need: [
      "Your computer and the students' computers on the same school network. No internet is needed.",
      "The **PLOVEN Lab Setup** file, from IT or on a USB stick.",
      "An administrator account on each computer, for installing once.",
    ],
    steps: [
      {
        id: "install",
        title: "Install PLOVEN Lab on your computer",
        body: ["Install it on the teacher's computer, the one at the front of the room."],
        ways: [
          {
            system: "windows",
            label: "Windows",
            body: [
              "Run **PLOVEN Lab Setup** (`PLOVEN Lab_0.1.3_x64-setup.exe`).",
              "If Windows warns about the file, choose **More info**, then **Run anyway**.",
              "Choose **Teacher's computer** and follow the steps.",
            ],
            after: ["Setup lets the students' computers through Windows Firewall by itself."],
          },
          {
            system: "mac",
            label: "Mac",
            body: [
              "Open the `.dmg` file and drag **PLOVEN Lab** into **Applications**.",
              "Open PLOVEN Lab. When the Mac asks about incoming connections, choose **Allow**.",
            ],
          },
          {
            system: "linux",
            label: "PLOVEN OS / Linux",
            body: [
              "Install the PLOVEN Lab package for teachers as IT tells you.",
              "Allow PLOVEN Lab through the computer's firewall, so that the students' computers can reach it.",
            ],
          },
        ],
        tip: "Step-by-step for each system, the network and the firewall: the **For IT** guide.",
      },
      {
        id: "create",
        title: "Create your lab",
        body: [
          "The first screen is **Set Up PLOVEN Lab**. Give the lab a name (for example *Computer Lab 2 · Building B*), type your name, and a PIN of at least 6 digits or letters, twice. Then press **Create Admin Account**.",
          "You are now the lab admin. When you forget your PIN, another lab admin can set a new one for you.",
        ],
        pictures: [{ shot: "setup", caption: "The first screen: name the lab and create your account." }],
      },
      {
        id: "add-pcs",
        title: "Add the students' computers",
        body: ["Press **Add PCs**, then **Open for 10 minutes**. PLOVEN Lab shows a 6-digit code. On each student's computer:"],
        ways: [
          {
            system: "windows",
            label: "Windows",
            body: [
              "Run the same **PLOVEN Lab Setup**, choose **Student's computer**, type the code and press **Install**.",
              "Setup waits until you approve the computer. From then on, PLOVEN Lab starts with Windows and students cannot close it.",
            ],
            commands: [
              {
                title: "For many computers at once",
                body: "IT can run setup without questions, with the code at the end:",
                code: `"PLOVEN Lab_0.1.3_x64-setup.exe" /S /STUDENT /CODE=${EXAMPLE_CODE}`,
                shell: "Command Prompt",
              },
            ],
          },
          {
            system: "linux",
            label: "PLOVEN OS / Linux",
            body: ["Open a terminal on the student's computer."],
            commands: [
              {
                title: "Install PLOVEN Lab for students",
                body: "Install **seatwarden**, PLOVEN Lab for students, as the README that comes with PLOVEN Lab says.",
              },
              {
                title: "Join your lab with the code",
                body: "Use the code your screen shows in place of this example.",
                code: `sudo seatwarden pair ${EXAMPLE_CODE}`,
                shell: "Terminal",
              },
              {
                title: "Start it now and at every start-up",
                code: "sudo systemctl enable --now seatwarden",
                shell: "Terminal",
              },
            ],
          },
        ],
        after: ["Each computer then waits under **Waiting to join**. Press **Approve** for each, or **Approve All**."],
        pictures: [{ shot: "add-pcs", caption: "The code, and the computers waiting for your approval." }],
      },
      {
        id: "room",
        title: "Put the computers where they stand",
        body: [
          "Name each computer as it is written on it: **⋯ → Rename…**. The next free number is offered, so **Enter** is often enough.",
          "Press **Room**, then **Place PCs in Order**: by name, the first at the front left, then along each row.",
          "**Arrange Room** lets you drag the others to their desks; press **Done** when they stand right. **Row 2** then selects that row.",
        ],
        pictures: [
          { shot: "room-start", caption: "A new room: place the computers in order, or by hand." },
          { shot: "room", caption: "The room as you see it from the front." },
        ],
      },
      {
        id: "teachers",
        title: "Add the other teachers",
        body: [
          "Open **Settings** → **Teachers and PINs** → **Add Teacher…**. Type their name and a first PIN, and tell them the PIN in person. Turn on **Lab admin** for a second admin.",
          "Each teacher logs in with their own name and PIN, and the activity log shows who did what.",
        ],
        pictures: [{ shot: "add-teacher", caption: "Add a teacher, or a second lab admin." }],
      },
      {
        id: "check",
        title: "Check that it works",
        body: [
          "The tiles show each computer's picture, with a green dot when it is online.",
          "Press **Lock**: every student screen shows *Eyes on the teacher*. Then press **Unlock**.",
        ],
        pictures: [{ shot: "grid", caption: "Your lab, ready to teach." }],
        lockPreview: true,
      },
    ],
    doneTitle: "That's it",
    done: [
      "Before each lesson, open PLOVEN Lab and log in. The **Teaching** guide shows the rest.",
      "**Help** on the left opens these guides at any time, with no internet.",
    ],
  },
  teach: {
    title: "Teaching with PLOVEN Lab",
    intro: "One lesson, from start to end. Keep it next to your computer.",
    sections: [
      {
        id: "start",
        title: "Start the lesson",
        list: [
          "Open **PLOVEN Lab** and log in with **your name and PIN**.",
          "The tiles show a small picture of each screen; a green dot means online.",
          "**Grid** and **Room** at the top right change the view.",
        ],
        pictures: [{ shot: "grid", caption: "Every computer at a glance; the bar at the bottom acts on them." }],
      },
      {
        id: "choose",
        title: "Choose who an action goes to",
        table: {
          head: ["To choose", "Do this"],
          rows: [
            ["One or a few computers", "Click their tiles (click again to unselect)"],
            ["A whole row", "Room view: click **Row 2**"],
            ["A computer or a student by name", "**⌘ F** (Mac) or **Ctrl F** (Windows), then type the name"],
            ["Everyone shown", "**⌘ A** (Mac) or **Ctrl A** (Windows)"],
            ["Nobody (= every online computer)", "**Esc**"],
          ],
        },
        after: [
          "The bar always says who the next action goes to: *3 selected* or *All 30 online*.",
          "A right click on a computer offers everything for it, and for all selected ones when several are selected.",
        ],
      },
      {
        id: "bar",
        title: "The bar at the bottom",
        table: {
          head: ["Button", "What happens"],
          rows: [
            ["**Lock** (key **L**)", "Screens show *Eyes on the teacher*. Press **Unlock** when ready"],
            ["**⌄** next to Lock", "**Lock with Message…**: your own words on the lock screen. **Blank Screens**: black screens, eyes to the front"],
            ["**Message**", "A note on their screens until they press OK"],
            ["**Open**", "Opens a website on their computers"],
            [
              "**Internet**",
              "**Turn Internet Off** (PLOVEN Lab and the lab's own network still work) or **On**; **Block Websites…** (such as example.com) or **Allow All Websites**",
            ],
            [
              "**Send Files**",
              "Choose or drop files (up to 20, 200 MB). They are saved in the students' **Documents › PLOVEN Lab** and a window lists them; nothing opens by itself. A computer with nobody logged in gets them at the next log-in",
            ],
            [
              "**Present**",
              "Your screen on theirs: **Full Screen** (they watch; keyboard and mouse wait) or **In a Window** (they follow along). PLOVEN Lab moves out of the way; **Stop Presenting** is at the bottom right of your screen",
            ],
            ["**View** on a tile", "One computer's screen in full: point at its tile and press **View** (also: double-click the tile, or **Space**)"],
            ["**⋯ → Get Info**", "Who is logged in, what is open, the computer's details"],
            ["**⋯ → Turn On**", "Switches on computers that are off"],
            ["**⋯ → Restart / Shut Down / Log Out**", "Asks first. Unsaved work is lost"],
          ],
        },
        after: [
          "In the full-screen view **← →** go to the next computer and **Esc** closes.",
          "The student sees *Teacher is viewing*, and the view is written in the activity log.",
        ],
      },
      {
        id: "tiles",
        title: "What the tiles tell you",
        table: {
          head: ["You see", "It means"],
          rows: [
            ["Orange **Hand**", "The student needs help (below)"],
            ["**Locked**", "The screen is locked"],
            [
              "**Not ready**",
              "Lock, messages and websites cannot reach this computer; it fixes itself within a minute, or the student logs out and in. Press it to see why",
            ],
            ["**Not connected**", "The computer is on but PLOVEN Lab is not answering on it: restart it, or tell the lab admin"],
            ["**Didn't lock** · **Try Again**", "That computer did not answer in time. Press **Try Again**; the note also goes away once the computer catches up"],
            ["Grey, **Offline**", "Switched off or not on the network"],
          ],
        },
      },
      {
        id: "hands",
        title: "Raised hands",
        body: [
          "**Help queue** on the left lists them, oldest first, with what the student wrote.",
          "**View** shows that computer; press **Done** once you have helped.",
        ],
        pictures: [{ shot: "help-queue", caption: "Raised hands, oldest first." }],
      },
      {
        id: "end",
        title: "End the lesson",
        list: [
          "**Unlock** everyone if the screens are locked.",
          "If you like, **⋯ → Shut Down**: Windows student PCs allow it unless their setup was told not to; PLOVEN OS PCs only if the school turned it on.",
          "Log out with your name at the bottom left → **Log Out**, or close PLOVEN Lab.",
        ],
      },
      {
        id: "remember",
        title: "Remember",
        list: [
          "Use PLOVEN Lab for teaching during lab lessons.",
          "Students always know when you view their screen in full.",
          "Do not photograph students' screens.",
          "Keep your PIN to yourself.",
        ],
      },
    ],
  },
  lockPreview: { date: "Monday, 9 November", context: "Sokha · Computer Lab 1", caption: "What the students see when you press Lock." },
};
